#include "pe/WholeFile.h"

#include <algorithm>

#include "pe/CheckSum.h"

namespace pewholefile {

ByteStream StreamOf(std::span<const std::uint8_t> file) {
    return [file](const PieceSink& sink) {
        sink(file);
        return true;
    };
}

ByteStream StreamOf(const vm::ByteFile& file, std::int64_t size, std::vector<std::uint8_t>& piece) {
    return [&file, size, &piece](const PieceSink& sink) {
        if (!file.IsOpen()) {
            return false;
        }
        // Pieces of an even size, so that the checksum's words never
        // straddle two (it does not need it, but it costs nothing).
        constexpr std::size_t kPiece = std::size_t{1} << 20;
        piece.resize(kPiece);
        for (std::int64_t pos = 0; pos < size;) {
            const auto want = static_cast<std::size_t>(
                std::min<std::int64_t>(size - pos, static_cast<std::int64_t>(kPiece)));
            const std::size_t got = file.ReadDirect(pos, piece.data(), want);
            if (got == 0) {
                return false;
            }
            sink(std::span<const std::uint8_t>(piece.data(), got));
            pos += static_cast<std::int64_t>(got);
        }
        return true;
    };
}

WholeFile PassOver(const ByteStream& stream, const PassPlan& plan) {
    const std::int64_t size = std::max<std::int64_t>(plan.fileSize, 0);
    pefilepass::FilePass pass(plan.sections, size);
    std::uint64_t sum = 0;
    std::int64_t pos = 0;
    authenticode::FileDigest* digest =
        plan.digest != nullptr && plan.digest->Wanted() ? plan.digest : nullptr;
    const bool read = stream([&](std::span<const std::uint8_t> piece) {
        // Bytes past the size the pass was planned for are no part of it.
        if (pos >= size) {
            return;
        }
        piece =
            piece.first(std::min<std::size_t>(piece.size(), static_cast<std::size_t>(size - pos)));
        // In slices small enough to stay in the cache while every sum goes
        // over them.
        constexpr std::size_t kSlice = std::size_t{64} << 10;
        for (std::size_t done = 0; done < piece.size(); done += kSlice) {
            const std::span<const std::uint8_t> slice =
                piece.subspan(done, std::min(kSlice, piece.size() - done));
            const std::int64_t at = pos + static_cast<std::int64_t>(done);
            sum = pechecksum::AddBytes(sum, at, slice);
            // The CheckSum field counts as zero: what its bytes here added
            // is taken off again.
            for (std::int64_t b = std::max(at, plan.checkSumOffset);
                 b < at + static_cast<std::int64_t>(slice.size()) &&
                 pechecksum::InCheckSumField(b, plan.checkSumOffset);
                 ++b) {
                sum -= pechecksum::ByteWeight(b, slice[static_cast<std::size_t>(b - at)]);
            }
            pass.Feed(slice);
            if (digest != nullptr) {
                digest->Feed(slice);
            }
        }
        pos += static_cast<std::int64_t>(piece.size());
    });
    WholeFile whole;
    whole.size = size;
    if (!read || pos < size) {
        whole.anomalies.emplace_back(kFileReadFailed);
        return whole;
    }
    pefilepass::FilePassResult result = pass.Finish();
    whole.complete = true;
    whole.computedCheckSum = pechecksum::FoldCheckSum(sum, static_cast<std::uint64_t>(size));
    whole.entropy = result.entropy;
    whole.sections = std::move(result.sections);
    whole.md5 = std::move(result.md5);
    whole.sha1 = std::move(result.sha1);
    whole.sha256 = std::move(result.sha256);
    whole.anomalies = std::move(result.anomalies);
    return whole;
}

} // namespace pewholefile
