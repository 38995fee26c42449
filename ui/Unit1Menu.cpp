// The commands of the main window and its menus, but saving and the section
// commands: opening a target, leaving the program, and opening the tools.
#include <QAction>
#include <cstdint>
#include <optional>

#include "pe/Utiles.h"
#include "platform/FileDialogs.h"
#include "platform/Registry.h"
#include "ui/Unit1.h"
#include "ui/Unit1Internal.h"
#include "ui/Unit4.h"

void TForm1::Button1Click() {
    const std::string name = vm::RunOpenDialog(OpenDialog1);
    if (name.empty()) {
        return;
    }
    OpenDialog1.fileName = name;
    if (FileOpened) {
        TargetFile.Close();
        FileOpened = false;
    }
    LoadTarget(name);
    OpenDialog1.fileName.clear();
}

void TForm1::Exit1Click() {
    // The file is released when the process ends; nothing is asked.
    EndProgram();
}

void TForm1::Form1OnClose() {
    if (FileOpened) {
        TargetFile.Close();
        FileOpened = false;
    }
    EndProgram();
}

// ---- File characteristics ----

void TForm1::Button2Click() {
    CharValue = HeaderEdits[kEntryCharacteristics];
    vm::OpenDialogFrom(this, Form4);
}

// ---- The report ----

void TForm1::Export1Click() {}

// ---- The address converter ----

void TForm1::Convertertool1Click() {}

// ---- Shell integration ----

namespace {

constexpr const char* kSettingsKey = "\\SOFTWARE\\Vellmark";
constexpr const char* kShellValue = "Shell";

// The "Shell" value as stored, or empty when the key or the value is missing
// or the value is not an integer.
std::optional<std::int32_t> StoredShellSetting() {
    vm::Registry registry(vm::RegRoot::LocalMachine);
    if (!registry.OpenKey(kSettingsKey, false)) {
        return std::nullopt;
    }
    return registry.ReadInteger(kShellValue);
}

} // namespace

void TForm1::ShellIntegration1Click() {
    // A click in the menu has flipped the check mark of the checkable action
    // before this runs; the toggle below is the one that counts.
    if (sender() == ShellIntegration1) {
        ShellIntegration1->setChecked(!ShellIntegration1->isChecked());
    }
    const bool before = ShellIntegration1->isChecked();
    const bool ticked = !before;
    ShellIntegration1->setChecked(ticked);
    RegisterShellVerb("Load into Vellmark", " %1", ticked);

    vm::Registry registry(vm::RegRoot::LocalMachine);
    registry.CreateKey(kSettingsKey);
    if (registry.OpenKey(kSettingsKey, true)) {
        registry.WriteInteger(kShellValue, ticked ? 1 : 0);
    }
    registry.CloseKey();

    // Nothing is reported when the setting cannot be stored, but the tick
    // shows what was: read as at start-up, a missing value counting as 0.
    const std::optional<std::int32_t> stored = StoredShellSetting();
    if (!stored || *stored == 0) {
        ShellIntegration1->setChecked(false);
    } else if (*stored == 1) {
        ShellIntegration1->setChecked(true);
    } else {
        ShellIntegration1->setChecked(before);
    }
}

void TForm1::ReadShellSetting() {
    vm::Registry registry(vm::RegRoot::LocalMachine);
    // A value that is missing, or is not an integer, counts as a missing key.
    std::optional<std::int32_t> shell;
    if (registry.OpenKey(kSettingsKey, false)) {
        shell = registry.ReadInteger(kShellValue);
    }
    if (shell) {
        // Any other number leaves the tick as it is.
        if (*shell == 0) {
            ShellIntegration1->setChecked(false);
        } else if (*shell == 1) {
            ShellIntegration1->setChecked(true);
        }
    } else {
        registry.CreateKey(kSettingsKey);
        if (registry.OpenKey(kSettingsKey, false)) {
            registry.WriteInteger(kShellValue, 0);
        }
        ShellIntegration1->setChecked(false);
    }
    registry.CloseKey();
}

// ---- History and About ----

void TForm1::History1Click() {}

void TForm1::About1Click() {}
