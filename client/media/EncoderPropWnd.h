// The modal "Video/Audio Encoder" window: the encoder's five property pages in a
// property shell. OK applies every page to the encoder and sets its encoder flag;
// Cancel closes without applying.
#pragma once

#include <QDialog>

#include "client/media/MSPropShell.h"

class QPushButton;

namespace client::media {

class CEncoderImpl;

class CEncoderPropWnd : public QDialog {
    Q_OBJECT
public:
    // Shows and applies to `encoder`'s encoder, which must outlive the window.
    explicit CEncoderPropWnd(CEncoderImpl& encoder, QWidget* pParent = nullptr);

    CMSPropShell* PropShell() { return m_propShell; }
    QPushButton* OkButton() { return m_pOk; }
    QPushButton* CancelButton() { return m_pCancel; }

    // Applies the pages to the driver's encoder (when there is one), sets its flag to 1,
    // stores whether anyone may watch in the settings store and closes with Accepted.
    void accept() override;

private:
    void OnInitDialog();
    CEncoderImpl& m_encoder;
    CMSPropShell* m_propShell;
    QPushButton* m_pOk;
    QPushButton* m_pCancel;
};

}  // namespace client::media
