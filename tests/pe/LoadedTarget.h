// A save target on disk, loaded as the window loads it: the record, then
// the file held open for writing, and the save input made of the two; for
// the tests of the save and of the edits it writes.
#pragma once

#include <gtest/gtest.h>

#include "pe/SavePlan.h"
#include "pe/Utiles.h"
#include "platform/ByteFile.h"
#include "support/PeImageBuilder.h"
#include "support/PeTestKit.h"

namespace petest {

struct LoadedTarget {
    explicit LoadedTarget(const testpe::Bytes& image) : file(image) {
        LoadFileStruct(file.path(), info);
        EXPECT_EQ(info.Status, kStatusLoaded);
        EXPECT_TRUE(target.Open(file.path(), vm::OpenMode::ReadWrite));
        input = SaveInputFromLoad(info, target.Identity().size);
    }

    testpe::TempFile file;
    TFileStruct info;
    vm::ByteFile target;
    SaveInput input;
};

} // namespace petest
