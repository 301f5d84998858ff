/*
 * Puts the flat frame round the sorted list and reserves what the frame line does not cover as
 * viewport margins.
 */
#include "client/chatwindow/PeopleListBox.h"

#include "client/chatwindow/FlatFrame.h"

namespace client::chatwindow {

CPeopleListBox::CPeopleListBox(QWidget* parent) : CListBox(parent) {
    setViewportMargins(ApplyFlatFrame(this, kPeopleListFrameMargins));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

CPeopleListBox::~CPeopleListBox() = default;

}  // namespace client::chatwindow
