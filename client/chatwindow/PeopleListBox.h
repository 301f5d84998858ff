// The chatters of the room: entries are three blanks and a user name, kept
// sorted, inside a flat frame.
#pragma once

#include "client/chatwindow/ListBox.h"

namespace client::chatwindow {

class CPeopleListBox : public CListBox {
    Q_OBJECT
public:
    explicit CPeopleListBox(QWidget* parent = nullptr);
    ~CPeopleListBox() override;
};

}  // namespace client::chatwindow
