// The file characteristics dialog: the flags of the COFF file header.
#pragma once

#include <QWidget>

class TForm4 : public QWidget {
    Q_OBJECT

public:
    explicit TForm4(QWidget* parent = nullptr);
};

extern TForm4* Form4;
