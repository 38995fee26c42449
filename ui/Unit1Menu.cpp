// The commands of the main window and its menus, but saving and the section
// commands: opening a target, leaving the program, and opening the tools.
#include <cstring>
#include <string>

#include "platform/FileDialogs.h"
#include "platform/MessageBox.h"
#include "ui/DialogPattern.h"
#include "ui/ReportFile.h"
#include "ui/Unit1.h"
#include "ui/Unit1Internal.h"
#include "ui/Unit2.h"
#include "ui/Unit3.h"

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

void TForm1::Button2Click() {}

// ---- The report ----

void TForm1::Export1Click() {
    const std::string name = vm::RunSaveDialog(SaveDialog1);
    if (name.empty()) {
        return;
    }
    SaveDialog1.fileName = name;
    // Always appended, also to a name that ends in ".txt" already.
    const std::string path = name + ".txt";
    const ReportFileResult result = WriteReportFile(path, FileInfo, DLLTable, DLLCount);
    if (!result.ok) {
        // The chosen name stays in the dialog for another try.
        const char* what = result.failed == ReportFileResult::Step::Write ? "Cannot write file \""
                                                                          : "Cannot create file \"";
        vm::ShowError(what + path + "\". " + std::strerror(result.error));
        return;
    }
    SaveDialog1.fileName.clear();
}

// ---- The address converter ----

void TForm1::Convertertool1Click() {
    vm::OpenDialogFrom(this, Form2);
}

// ---- Shell integration ----

void TForm1::ShellIntegration1Click() {}

void TForm1::ReadShellSetting() {}

// ---- History and About ----

void TForm1::History1Click() {
    vm::OpenDialogFrom(this, Form3);
}

void TForm1::About1Click() {
    // Four lines parted by a carriage return alone. The caption ends in
    // five blanks, the date line in one.
    vm::ShowMessageBox("Vellmark 中文版 —— 界面汉化: Vellmark 中文小组\r"
                       "发表日期 : 2006/3/07 \r"
                       "当前版本        : v1.0.1\r"
                       "Vellmark 开发组 敬上",
                       "关于Vellmark     ", vm::MsgIcon::Information, vm::MsgButtons::Ok);
}
