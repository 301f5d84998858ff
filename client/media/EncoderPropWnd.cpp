#include "client/media/EncoderPropWnd.h"

#include <QGuiApplication>
#include <QPushButton>

#include "client/media/EncoderImpl.h"
#include "client/media/MediaEncoder.h"

namespace client::media {

CEncoderPropWnd::CEncoderPropWnd(CEncoderImpl& encoder, QWidget* pParent)
    : QDialog(pParent),
      m_encoder(encoder),
      m_propShell(new CMSPropShell(this)),
      m_pOk(new QPushButton(tr("OK"), this)),
      m_pCancel(new QPushButton(tr("Cancel"), this)) {
    setWindowTitle(tr("Video/Audio Encoder"));
    setModal(true);
    // The window's layout in pixels of the usual dialog font.
    setFixedSize(549, 379);
    m_propShell->setGeometry(20, 20, 519, 310);
    m_pOk->setGeometry(120, 345, 75, 23);
    m_pCancel->setGeometry(380, 345, 75, 23);
    m_pOk->setDefault(true);
    connect(m_pOk, &QPushButton::clicked, this, &CEncoderPropWnd::accept);
    connect(m_pCancel, &QPushButton::clicked, this, &CEncoderPropWnd::reject);
    OnInitDialog();
}

void CEncoderPropWnd::OnInitDialog() {
    m_propShell->SetEncoder(m_encoder.GetEncoder());
    m_propShell->AddPage(new CEncSourcesPage);
    m_propShell->AddPage(new CEncProfilePage);
    m_propShell->AddPage(new CEncBroadcastPage);
    m_propShell->AddPage(new CEncVideoSizePage);
    m_propShell->AddPage(new CEncDescriptionPage);
    if (QGuiApplication::overrideCursor()) {
        QGuiApplication::restoreOverrideCursor();  // the command's wait cursor
    }
    m_pOk->setFocus();
}

void CEncoderPropWnd::accept() {
    m_propShell->Apply();
    if (CMediaEncoder* encoder = m_encoder.GetEncoder()) {
        encoder->put_EncoderFlag(1);
        // Who may watch outlives the run; the other settings are the encoder's own.
        CEncoderImpl::StoreOpenBroadcast(encoder->IsOpenToEveryone());
        // The camera, microphone and profile chosen are used again at the next start.
        m_encoder.RememberChoices();
    }
    QDialog::accept();
}

}  // namespace client::media
