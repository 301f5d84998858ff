// The modal "Video/Audio Encoder" window: the encoder's five property pages in a
// property shell. OK applies every page to the encoder and sets its encoder flag;
// Cancel closes without applying.
#pragma once

#include <QDialog>

#include "client/media/MSPropShell.h"

class QPushButton;

namespace client {

class CEncoderPropWnd : public QDialog {
    Q_OBJECT
public:
    explicit CEncoderPropWnd(QWidget* pParent = nullptr);

    CMSPropShell* PropShell() { return m_propShell; }
    QPushButton* OkButton() { return m_pOk; }
    QPushButton* CancelButton() { return m_pCancel; }

    // Applies the pages to the encoder (CEncoderImpl::GetEncoder()), sets its flag to 1,
    // stores whether anyone may watch in the settings store and closes with Accepted.
    void accept() override;

private:
    void OnInitDialog();
    CMSPropShell* m_propShell;
    QPushButton* m_pOk;
    QPushButton* m_pCancel;
};

}  // namespace client
