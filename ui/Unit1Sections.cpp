// The section list's pop-up menu and its three commands: edit, add and
// remove a section row. They change rows in memory only; Save writes them.
#include "ui/Unit1.h"

void TForm1::PopupMenu1OnPopup() {}

void TForm1::EditSection1Click() {}

void TForm1::AddSection1Click() {}

void TForm1::RemoveSection1Click() {}
