// The section flags dialog: the Characteristics of one section header.
#pragma once

#include <QWidget>

class TForm6 : public QWidget {
    Q_OBJECT

public:
    explicit TForm6(QWidget* parent = nullptr);
};

extern TForm6* Form6;
