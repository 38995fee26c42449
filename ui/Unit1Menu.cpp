// The commands of the main window and its menus, but saving and the section
// commands: opening a target, leaving the program, and opening the tools.
#include "platform/FileDialogs.h"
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

void TForm1::ShellIntegration1Click() {}

void TForm1::ReadShellSetting() {}

// ---- History and About ----

void TForm1::History1Click() {}

void TForm1::About1Click() {}
