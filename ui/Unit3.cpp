#include "ui/Unit3.h"

#include <QPlainTextEdit>
#include <QPushButton>

#include "ui/QtPlatform.h"
#include "ui/Unit1.h"
#include "ui/Widgets.h"

TForm3* Form3 = nullptr;

namespace {

// The memo's six lines: credits up to the date of this version, a remark,
// the forum and its address, and two lines of blanks, the last one closed
// by a full stop.
const QString kHistory = QStringLiteral("v1.0.1 中文版  汉化: Vellmark 中文小组  04/01/2007\n"
                                        "只看、只改 PE32 文件的头部; 修改前请备份目标文件。\n"
                                        "Vellmark 爱好者论坛\n"
                                        "http://forum.example.org/vellmark/\n"
                                        "                                        \n"
                                        "                                        .");

} // namespace

TForm3::TForm3() : vm::TDialogForm("Form3", QStringLiteral("History"), 387, 213) {
    Memo1 = new QPlainTextEdit(kHistory, this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setGeometry(0, 0, 385, 185);
    Memo1->setReadOnly(true);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont memoFont = vm::WindowFont();
    memoFont.setPixelSize(13);
    memoFont.setBold(true);
    Memo1->setFont(memoFont);
    vm::SetTextColour(Memo1, QPalette::Text, vm::kFieldColour);
    Memo1->setAccessibleName(QStringLiteral("History"));

    // "Coooool" is the program's own caption.
    Button1 = new QPushButton(QStringLiteral("Coooool"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(156, 191, 75, 17);

    connect(Button1, &QPushButton::clicked, this, &TForm3::Button1Click);
}

void TForm3::Button1Click() {
    vm::HandBackTo(this, Form1);
}
