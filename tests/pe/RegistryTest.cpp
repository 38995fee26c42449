// The registry stand-in on a fresh in-memory backend, and the file manager
// command that RegisterShellVerb stores in it.
#include <gtest/gtest.h>
#include <memory>

#include "pe/Utiles.h"
#include "platform/CommandLine.h"
#include "platform/Registry.h"

namespace {

using vm::Registry;
using vm::RegRoot;

// Each test gets an empty registry of its own, and the default comes back
// afterwards.
class RegistryTest : public ::testing::Test {
protected:
    // SetRegistryBackend hands back the backend it replaces. It has to be kept here, as TearDown
    // needs it to undo the change.
    void SetUp() override {
        memory_ = std::make_shared<vm::MemoryRegistry>();
        previous_ = vm::SetRegistryBackend(memory_);
    }
    // GoogleTest runs this even after a failed ASSERT in the test body, so the in-memory registry
    // doesn't leak into later tests.
    void TearDown() override { vm::SetRegistryBackend(previous_); }

    // The fixture's own reference keeps the object alive while a test has it uninstalled, and lets
    // a test compare its address with the current backend.
    std::shared_ptr<vm::MemoryRegistry> memory_;
    std::shared_ptr<vm::RegistryBackend> previous_;
};

// No fixture is needed, since the function works on the text alone. Separators at either end go,
// doubled ones become one, blanks within a name stay, and a lone separator leaves an empty path.
TEST(RegistryPathTest, NormalisesSeparatorsAtTheEndsAndDoubled) {
    EXPECT_EQ(vm::NormaliseKeyPath("\\SOFTWARE\\Vellmark"), "SOFTWARE\\Vellmark");
    EXPECT_EQ(vm::NormaliseKeyPath("SOFTWARE\\Vellmark\\"), "SOFTWARE\\Vellmark");
    EXPECT_EQ(vm::NormaliseKeyPath("\\\\a\\\\b"), "a\\b");
    EXPECT_EQ(vm::NormaliseKeyPath("\\"), "");
    EXPECT_EQ(vm::NormaliseKeyPath("Load into Vellmark"), "Load into Vellmark");
}

TEST_F(RegistryTest, CreateKeyMakesTheParentsAndOpensWithoutCreatingAfterwards) {
    Registry registry(RegRoot::ClassesRoot);
    // Without the create flag, a missing key makes the open fail and leaves the object with no key
    // open.
    EXPECT_FALSE(registry.OpenKey("\\exefile\\shell\\V\\command", false));
    EXPECT_FALSE(registry.IsOpen());

    ASSERT_TRUE(registry.CreateKey("\\exefile\\shell\\V\\command"));
    EXPECT_FALSE(registry.IsOpen()); // creating does not open
    EXPECT_TRUE(registry.KeyExists("\\exefile"));
    EXPECT_TRUE(registry.KeyExists("\\exefile\\shell"));
    EXPECT_TRUE(registry.KeyExists("\\exefile\\shell\\V"));
    EXPECT_TRUE(registry.OpenKey("\\exefile\\shell\\V\\command", false));
    EXPECT_TRUE(registry.IsOpen());
}

// The create flag also makes missing parents: SOFTWARE exists after the one call.
TEST_F(RegistryTest, OpenWithCreateMakesAMissingKey) {
    Registry registry(RegRoot::LocalMachine);
    ASSERT_TRUE(registry.OpenKey("\\SOFTWARE\\Vellmark", true));
    EXPECT_TRUE(registry.KeyExists("\\SOFTWARE"));
    EXPECT_TRUE(registry.WriteInteger("Shell", 1));
    registry.CloseKey();
    EXPECT_FALSE(registry.IsOpen());
    EXPECT_FALSE(registry.WriteInteger("Shell", 0)) << "no key open";
    // The path now lacks its leading separator and still reaches the same key. Reading 1 also
    // shows that the refused write of 0 stored nothing.
    ASSERT_TRUE(registry.OpenKey("SOFTWARE\\Vellmark", false));
    EXPECT_EQ(registry.ReadInteger("Shell"), 1);
}

// Both objects work on the same backend, so it is the root that keeps the keys apart, not the
// Registry object.
TEST_F(RegistryTest, TheTwoRootsHoldSeparateKeys) {
    Registry machine(RegRoot::LocalMachine);
    ASSERT_TRUE(machine.CreateKey("\\SOFTWARE\\Vellmark"));
    Registry classes(RegRoot::ClassesRoot);
    EXPECT_FALSE(classes.KeyExists("\\SOFTWARE\\Vellmark"));
    EXPECT_FALSE(classes.OpenKey("\\SOFTWARE\\Vellmark", false));
}

TEST_F(RegistryTest, ValuesKeepTheirTypeAndNamesIgnoreCase) {
    Registry registry(RegRoot::LocalMachine);
    ASSERT_TRUE(registry.OpenKey("\\SOFTWARE\\Vellmark", true));
    // A negative number checks that the sign survives storing and reading.
    ASSERT_TRUE(registry.WriteInteger("Shell", -2));
    // The empty name stands for the key's default value, the one in which RegisterShellVerb puts
    // its command.
    ASSERT_TRUE(registry.WriteString("", "\"C:\\Tools\\v.exe\" %1"));
    ASSERT_TRUE(registry.WriteString("Text", "5"));

    EXPECT_EQ(registry.ReadInteger("shell"), -2);
    EXPECT_EQ(registry.ReadString(""), "\"C:\\Tools\\v.exe\" %1");
    // A value of the other type, or none at all, reads as missing.
    EXPECT_EQ(registry.ReadString("Shell"), std::nullopt);
    EXPECT_EQ(registry.ReadInteger("Text"), std::nullopt);
    EXPECT_EQ(registry.ReadInteger("Other"), std::nullopt);
    // Writing again replaces the value, type and all.
    ASSERT_TRUE(registry.WriteString("Shell", "on"));
    EXPECT_EQ(registry.ReadInteger("Shell"), std::nullopt);
    EXPECT_EQ(registry.ReadString("Shell"), "on");
    // Key names ignore case too.
    EXPECT_TRUE(registry.OpenKey("\\software\\VELLMARK", false));
    // Text was written through the path in its other case, so finding it shows that the same key
    // was opened and not a second one.
    EXPECT_EQ(registry.ReadString("text"), "5");
}

TEST_F(RegistryTest, DeleteKeyTakesEverythingUnderItAndNothingBeside) {
    Registry registry(RegRoot::ClassesRoot);
    ASSERT_TRUE(registry.CreateKey("\\exefile\\shell\\V\\command"));
    ASSERT_TRUE(registry.CreateKey("\\exefile\\shell\\V\\other\\deeper"));
    // Deleting by a plain text prefix would take V2 along with V; the match has to end at a
    // separator or at the end of the path.
    ASSERT_TRUE(registry.CreateKey("\\exefile\\shell\\V2\\command")); // shares the prefix "V"
    // A key below the one to be deleted is held open, so that the test can see the object lose it.
    ASSERT_TRUE(registry.OpenKey("\\exefile\\shell\\V\\command", false));
    ASSERT_TRUE(registry.WriteString("", "x"));

    EXPECT_TRUE(registry.DeleteKey("\\exefile\\shell\\V"));
    EXPECT_FALSE(registry.IsOpen()) << "the open key went with its parent";
    EXPECT_FALSE(registry.KeyExists("\\exefile\\shell\\V"));
    EXPECT_FALSE(registry.KeyExists("\\exefile\\shell\\V\\command"));
    EXPECT_FALSE(registry.KeyExists("\\exefile\\shell\\V\\other\\deeper"));
    EXPECT_TRUE(registry.KeyExists("\\exefile\\shell"));
    EXPECT_TRUE(registry.KeyExists("\\exefile\\shell\\V2\\command"));
    // The values went too: a new key of the same name starts empty.
    ASSERT_TRUE(registry.OpenKey("\\exefile\\shell\\V\\command", true));
    // Had the deletion dropped the keys and left their values behind, the "x" written above would
    // turn up again here.
    EXPECT_EQ(registry.ReadString(""), std::nullopt);
    // A key that is not there cannot be deleted.
    EXPECT_FALSE(registry.DeleteKey("\\exefile\\shell\\Missing"));
    // A lone separator normalises to an empty path, so a whole root can't be deleted this way.
    EXPECT_FALSE(registry.DeleteKey("\\"));
}

// Both spellings of the root, the empty path and the lone separator, are refused, even with the
// create flag set.
TEST_F(RegistryTest, TheRootItselfIsNoKey) {
    Registry registry(RegRoot::LocalMachine);
    EXPECT_FALSE(registry.CreateKey("\\"));
    EXPECT_FALSE(registry.OpenKey("", true));
    EXPECT_FALSE(registry.KeyExists("\\"));
}

TEST_F(RegistryTest, TheDefaultBackendComesBackWhenTheSeamIsCleared) {
    // A null backend selects the default one. Addresses are compared because it is the identity of
    // the backend that counts, not what it holds.
    vm::SetRegistryBackend(nullptr);
    EXPECT_NE(&vm::CurrentRegistry(), memory_.get());
    vm::SetRegistryBackend(memory_);
    EXPECT_EQ(&vm::CurrentRegistry(), memory_.get());
}

// ---- RegisterShellVerb ----

constexpr const char* kCommandKey = "\\exefile\\shell\\Load into Vellmark\\command";

// The verb's name becomes a key under exefile\shell, and the command goes into the default value
// of its command subkey. The tail is appended as given, so its leading blank is what separates the
// quoted path from %1.
TEST_F(RegistryTest, RegisteringStoresTheQuotedProgramPathAndTheTail) {
    RegisterShellVerb("Load into Vellmark", " %1", true);

    Registry registry(RegRoot::ClassesRoot);
    ASSERT_TRUE(registry.OpenKey(kCommandKey, false));
    const std::string program = vm::ProgramPath();
    // With an empty path the comparison below would expect a pair of quotes and the tail, and
    // could pass without a program being named.
    ASSERT_FALSE(program.empty());
    EXPECT_EQ(registry.ReadString(""), "\"" + program + "\" %1");
    // That is the command line form the program takes its target from:
    // the quoted path, one blank, the file.
    EXPECT_EQ(*registry.ReadString(""), vm::BuildCommandLine(program, {"%1"}));
}

TEST_F(RegistryTest, RegisteringAgainReplacesTheCommand) {
    // The first tail is longer and different, so any remainder of it would break the exact match
    // below.
    RegisterShellVerb("Load into Vellmark", " --old %1", true);
    RegisterShellVerb("Load into Vellmark", " %1", true);
    Registry registry(RegRoot::ClassesRoot);
    ASSERT_TRUE(registry.OpenKey(kCommandKey, false));
    EXPECT_EQ(registry.ReadString(""), "\"" + vm::ProgramPath() + "\" %1");
}

TEST_F(RegistryTest, UnregisteringDeletesTheVerbWithItsCommandOnly) {
    Registry registry(RegRoot::ClassesRoot);
    // A second verb under the same shell key shows that unregistering removes one verb and spares
    // its neighbours.
    ASSERT_TRUE(registry.CreateKey("\\exefile\\shell\\open\\command"));
    RegisterShellVerb("Load into Vellmark", " %1", true);
    ASSERT_TRUE(registry.KeyExists(kCommandKey));

    RegisterShellVerb("Load into Vellmark", " %1", false);
    // The verb's own key must go, not just its command subkey, or an entry without a command would
    // be left behind.
    EXPECT_FALSE(registry.KeyExists("\\exefile\\shell\\Load into Vellmark"));
    EXPECT_FALSE(registry.KeyExists(kCommandKey));
    EXPECT_TRUE(registry.KeyExists("\\exefile\\shell\\open\\command"));

    // Unregistering what is not there changes nothing and does not fail.
    RegisterShellVerb("Load into Vellmark", " %1", false);
    EXPECT_TRUE(registry.KeyExists("\\exefile\\shell\\open\\command"));
    // Unregistering must not create the key on its way to deleting it; the verb is still absent
    // after the second call.
    EXPECT_FALSE(registry.KeyExists("\\exefile\\shell\\Load into Vellmark"));
}

} // namespace
