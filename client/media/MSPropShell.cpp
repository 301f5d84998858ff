/*
 * Fills tabbed property pages from an encoder and writes the edited values back. The shell loads a
 * page as soon as both the page and the encoder are known, and on Apply runs the pages in the
 * order they were added. Until then edits live only in the widgets, so closing without Apply
 * leaves the encoder as it was. The source and profile pages work on the encoder's first source
 * group, the others on the encoder or its broadcast settings. A negative status means failure, and
 * one failing page does not stop the rest.
 */
#include "client/media/MSPropShell.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTextEdit>
#include <QVBoxLayout>

#include "client/media/MediaEncoder.h"

namespace client::media {

namespace {

// The group the pages edit: the first one, as broadcast.
CEncSourceGroup* FirstGroup(CMediaEncoder& encoder) {
    // The result stays null when the collection cannot be had, so callers test it before use.
    CEncSourceGroupCollection* groups = nullptr;
    CEncSourceGroup* group = nullptr;
    if (encoder.get_SourceGroupCollection(groups) >= 0 && groups) {
        groups->Item(0, group);
    }
    return group;
}

// Fills a device list: the default device, each one found, and the test source.
void FillDevices(QComboBox* combo, int32_t kind, const std::string& current) {
    // Clearing first lets a page be loaded again without doubling its rows. Each row shows a name
    // but carries the device address as its data, and that address is what Apply reads.
    combo->clear();
    const bool video = kind == ENC_SOURCE_VIDEO;
    combo->addItem(video ? QObject::tr("Default camera") : QObject::tr("Default microphone"),
                   QString::fromUtf8(video ? kDefaultVideoDevice : kDefaultAudioDevice));
    for (const CEncDeviceInfo& d : CMediaEncoder::EnumerateDevices()) {
        if (d.m_nKind == kind) {
            combo->addItem(QString::fromStdString(d.m_strName), QString::fromStdString(d.m_strAddress));
        }
    }
    combo->addItem(video ? QObject::tr("Test picture") : QObject::tr("Test tone"),
                   QString::fromUtf8(video ? kTestVideoDevice : kTestAudioDevice));
    int index = combo->findData(QString::fromStdString(current));
    if (index < 0 && !current.empty()) {
        // A device that is not plugged in now stays selectable.
        combo->addItem(QString::fromStdString(current), QString::fromStdString(current));
        index = combo->count() - 1;
    }
    // With no current address nothing matches and the index is -1, which becomes row 0, the
    // default device.
    combo->setCurrentIndex(std::max(0, index));
}

// Folds a run of statuses into one: an earlier failure is kept, otherwise the newer status
// replaces it. With 0, -5, 0, -7 in turn the result is -5.
int32_t FirstFailure(int32_t a, int32_t b) {
    return a < 0 ? a : b;
}

QLabel* WrappedNote(const QString& text) {
    auto* note = new QLabel(text);
    note->setWordWrap(true);
    return note;
}

}  // namespace

CMSPropShell::CMSPropShell(QWidget* parent) : QTabWidget(parent) {}

// Pages added earlier are loaded here and later ones in AddPage, so the two calls may come in
// either order. The pointer is kept for Apply, so the encoder must live as long as the shell may
// use it. With null the pages keep what they show and Apply returns ENC_E_NOTFOUND.
void CMSPropShell::SetEncoder(CMediaEncoder* pEncoder) {
    m_pEncoder = pEncoder;
    if (m_pEncoder) {
        for (CEncPropPage* page : m_pages) {
            page->Load(*m_pEncoder);
        }
    }
}

void CMSPropShell::AddPage(CEncPropPage* pPage) {
    if (!pPage) {
        return;
    }
    // This list sets the order of Load and Apply; the tab widget is not consulted for it.
    m_pages.push_back(pPage);
    addTab(pPage, pPage->Title());  // the tab widget owns the page
    if (m_pEncoder) {
        pPage->Load(*m_pEncoder);
    }
}

int32_t CMSPropShell::Apply() {
    if (!m_pEncoder) {
        return ENC_E_NOTFOUND;
    }
    int32_t status = ENC_OK;
    for (CEncPropPage* page : m_pages) {
        // The page's Apply runs before the statuses are folded, so later pages are still applied
        // after a failure.
        status = FirstFailure(status, page->Apply(*m_pEncoder));
    }
    return status;
}

// ---- sources ------------------------------------------------------------------

CEncSourcesPage::CEncSourcesPage(QWidget* parent)
    : CEncPropPage(parent), m_pVideo(new QComboBox), m_pAudio(new QComboBox) {
    auto* form = new QFormLayout(this);
    form->addRow(tr("&Video device:"), m_pVideo);
    form->addRow(tr("&Audio device:"), m_pAudio);
    form->addRow(
        WrappedNote(tr("A missing microphone is replaced by silence, a missing camera by a black picture.")));
}

void CEncSourcesPage::Load(CMediaEncoder& encoder) {
    // Both stay empty when the group or a source is missing, and FillDevices then selects the
    // default device.
    std::string video, audio;
    if (CEncSourceGroup* group = FirstGroup(encoder)) {
        CEncSource* source = nullptr;
        if (group->SourceOfKind(ENC_SOURCE_VIDEO, source) >= 0) {
            source->get_Input(video);
        }
        if (group->SourceOfKind(ENC_SOURCE_AUDIO, source) >= 0) {
            source->get_Input(audio);
        }
    }
    FillDevices(m_pVideo, ENC_SOURCE_VIDEO, video);
    FillDevices(m_pAudio, ENC_SOURCE_AUDIO, audio);
}

int32_t CEncSourcesPage::Apply(CMediaEncoder& encoder) {
    CEncSourceGroup* group = FirstGroup(encoder);
    if (!group) {
        return ENC_E_NOTFOUND;
    }
    int32_t status = ENC_OK;
    const std::pair<int32_t, QComboBox*> pages[] = {{ENC_SOURCE_VIDEO, m_pVideo},
                                                    {ENC_SOURCE_AUDIO, m_pAudio}};
    for (const auto& [kind, combo] : pages) {
        CEncSource* source = nullptr;
        // A source the group lacks, or a list with no selection, is skipped and does not count as
        // a failure.
        if (group->SourceOfKind(kind, source) < 0 || combo->currentIndex() < 0) {
            continue;
        }
        const std::string wanted = combo->currentData().toString().toStdString();
        std::string now;
        source->get_Input(now);
        // An unchanged address is not set again, so OK without an edit leaves the source alone.
        if (wanted != now) {
            status = FirstFailure(status, source->SetInput(wanted, "", ""));
        }
    }
    return status;
}

// ---- profile ------------------------------------------------------------------

CEncProfilePage::CEncProfilePage(QWidget* parent)
    : CEncPropPage(parent), m_pProfile(new QComboBox), m_pDetails(new QTextEdit) {
    m_pDetails->setReadOnly(true);
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(tr("&Profile:"));
    label->setBuddy(m_pProfile);
    layout->addWidget(label);
    layout->addWidget(m_pProfile);
    layout->addWidget(m_pDetails);
    // The details follow the selection but change nothing in the encoder; that waits for Apply.
    connect(m_pProfile, &QComboBox::currentIndexChanged, this, [this] { ShowDetails(); });
}

void CEncProfilePage::Load(CMediaEncoder& encoder) {
    // Kept because ShowDetails is also run by the list's signal, which brings no encoder with it.
    m_pEncoder = &encoder;
    // Clearing and refilling would otherwise run ShowDetails on a half-built list. As the signal
    // is held back, the details are refreshed by the explicit call at the end.
    QSignalBlocker block(m_pProfile);
    m_pProfile->clear();
    CEncProfileCollection* profiles = nullptr;
    CEncProfile* current = nullptr;
    if (CEncSourceGroup* group = FirstGroup(encoder)) {
        group->get_Profile(current);
    }
    int32_t count = 0;
    if (encoder.get_ProfileCollection(profiles) >= 0 && profiles) {
        profiles->get_Count(count);
    }
    for (int32_t i = 0; i < count; ++i) {
        CEncProfile* p = nullptr;
        if (profiles->Item(i, p) >= 0) {
            // The row carries the collection index, since a profile that cannot be fetched is
            // skipped and shifts the rows. If index 1 fails, row 1 carries index 2.
            m_pProfile->addItem(QString::fromStdString(p->m_strName), i);
            // Profiles are matched by address, not by name, which relies on the group's profile
            // being an object of this collection. Without a match the first row stays selected.
            if (p == current) {
                m_pProfile->setCurrentIndex(m_pProfile->count() - 1);
            }
        }
    }
    ShowDetails();
}

void CEncProfilePage::ShowDetails() {
    CEncProfileCollection* profiles = nullptr;
    CEncProfile* p = nullptr;
    // The order matters: the collection is obtained before Item is called on it, and any failure
    // clears the text so that no earlier profile's details remain.
    if (!m_pEncoder || m_pProfile->currentIndex() < 0 || m_pEncoder->get_ProfileCollection(profiles) < 0 ||
        profiles->Item(m_pProfile->currentData().toInt(), p) < 0) {
        m_pDetails->clear();
        return;
    }
    // Bitrates are held in bits per second and cut to whole Kbps, so 56700 shows as 56.
    m_pDetails->setPlainText(
        tr("%1\n\nPicture: %2 x %3, %4 frames per second\nVideo: %5 Kbps, audio: %6 Kbps\n"
           "A keyframe at least every %7 ms")
            .arg(QString::fromStdString(p->m_strDescription))
            .arg(p->m_nWidth)
            .arg(p->m_nHeight)
            .arg(p->m_nFrameRate)
            .arg(p->m_nVideoBitrate / 1000)
            .arg(p->m_nAudioBitrate / 1000)
            .arg(p->m_nKeyframeMs));
}

int32_t CEncProfilePage::Apply(CMediaEncoder& encoder) {
    CEncSourceGroup* group = FirstGroup(encoder);
    CEncProfileCollection* profiles = nullptr;
    CEncProfile* p = nullptr;
    if (m_pProfile->currentIndex() < 0) {
        return ENC_OK;  // no profile to choose from: nothing to change
    }
    if (!group || encoder.get_ProfileCollection(profiles) < 0 ||
        profiles->Item(m_pProfile->currentData().toInt(), p) < 0) {
        return ENC_E_NOTFOUND;
    }
    return group->put_Profile(p);
}

// ---- broadcast ----------------------------------------------------------------

CEncBroadcastPage::CEncBroadcastPage(QWidget* parent)
    : CEncPropPage(parent),
      m_pPort(new QSpinBox),
      m_pOpen(new QCheckBox(tr("Let &anyone who can reach this port watch (standard players)"))) {
    // Starting at 1 means that port 0, which picks a free port, cannot be entered here.
    m_pPort->setRange(1, 65535);
    auto* form = new QFormLayout(this);
    form->addRow(tr("HTTP &port:"), m_pPort);
    form->addRow(
        WrappedNote(tr("Other chatters watch http://<this address>:<port>/. "
                       "A new port is announced at the next connection.")));
    form->addRow(m_pOpen);
    form->addRow(
        WrappedNote(tr("Otherwise only the chatters of your room and this computer may watch, "
                       "and nobody while you are in no room.")));
}

void CEncBroadcastPage::Load(CMediaEncoder& encoder) {
    CEncBroadcast* broadcast = nullptr;
    int32_t port = 0;
    if (encoder.get_Broadcast(broadcast) >= 0 && broadcast) {
        broadcast->get_PortNumber(ENC_PROTOCOL_HTTP, port);
    }
    // Without broadcast settings the port is still 0, which the box cannot show, so 7070 stands
    // in.
    m_pPort->setValue(port > 0 ? port : 7070);
    m_pOpen->setChecked(encoder.IsOpenToEveryone());
}

int32_t CEncBroadcastPage::Apply(CMediaEncoder& encoder) {
    CEncBroadcast* broadcast = nullptr;
    if (encoder.get_Broadcast(broadcast) < 0 || !broadcast) {
        return ENC_E_NOTFOUND;
    }
    // Set before the port comparison, whose early return would otherwise lose a change to the
    // check box alone.
    encoder.SetOpenToEveryone(m_pOpen->isChecked());
    int32_t now = 0;
    broadcast->get_PortNumber(ENC_PROTOCOL_HTTP, now);
    if (now == m_pPort->value()) {
        return ENC_OK;  // keeps an ephemeral port choice that shows its bound port
    }
    return broadcast->put_PortNumber(ENC_PROTOCOL_HTTP, m_pPort->value());
}

// ---- video size ---------------------------------------------------------------

CEncVideoSizePage::CEncVideoSizePage(QWidget* parent)
    : CEncPropPage(parent), m_pWidth(new QSpinBox), m_pHeight(new QSpinBox), m_pFrameRate(new QSpinBox) {
    m_pWidth->setRange(0, 1920);
    m_pHeight->setRange(0, 1080);
    m_pFrameRate->setRange(0, 60);
    // Qt shows the special text at a box's minimum, here 0, so 0 reads as taking the profile's
    // value.
    for (QSpinBox* spin : {m_pWidth, m_pHeight, m_pFrameRate}) {
        spin->setSpecialValueText(tr("Profile's"));
    }
    // The step affects the arrows and keys only; a typed size need not be a multiple of 16.
    m_pWidth->setSingleStep(16);
    m_pHeight->setSingleStep(16);
    auto* form = new QFormLayout(this);
    form->addRow(tr("&Width:"), m_pWidth);
    form->addRow(tr("&Height:"), m_pHeight);
    form->addRow(tr("&Frame rate:"), m_pFrameRate);
}

void CEncVideoSizePage::Load(CMediaEncoder& encoder) {
    int32_t w, h, fps;
    encoder.GetVideoSizeOverride(w, h, fps);
    m_pWidth->setValue(w);
    m_pHeight->setValue(h);
    m_pFrameRate->setValue(fps);
}

int32_t CEncVideoSizePage::Apply(CMediaEncoder& encoder) {
    const int w = m_pWidth->value();
    const int h = m_pHeight->value();
    // 0 x 0 passes and keeps the profile's size, 640 x 0 fails as half a size, and 640 x 16 fails
    // because each side must be at least 32. A refusal comes before the override is set, so the
    // frame rate is not applied either.
    if ((w == 0) != (h == 0) || (w > 0 && (w < 32 || h < 32))) {
        return ENC_E_INVALIDARG;  // a size is both dimensions or none
    }
    encoder.SetVideoSizeOverride(w, h, m_pFrameRate->value());
    return ENC_OK;
}

// ---- description --------------------------------------------------------------

CEncDescriptionPage::CEncDescriptionPage(QWidget* parent)
    : CEncPropPage(parent),
      m_pTitle(new QLineEdit),
      m_pAuthor(new QLineEdit),
      m_pCopyright(new QLineEdit),
      m_pDescription(new QLineEdit) {
    auto* form = new QFormLayout(this);
    form->addRow(tr("&Title:"), m_pTitle);
    form->addRow(tr("&Author:"), m_pAuthor);
    form->addRow(tr("&Copyright:"), m_pCopyright);
    form->addRow(tr("&Description:"), m_pDescription);
}

void CEncDescriptionPage::Load(CMediaEncoder& encoder) {
    const CEncDescription& d = encoder.Description();
    m_pTitle->setText(QString::fromStdString(d.m_strTitle));
    m_pAuthor->setText(QString::fromStdString(d.m_strAuthor));
    m_pCopyright->setText(QString::fromStdString(d.m_strCopyright));
    m_pDescription->setText(QString::fromStdString(d.m_strDescription));
}

int32_t CEncDescriptionPage::Apply(CMediaEncoder& encoder) {
    // This is a reference to the encoder's own description, so the assignments take effect at
    // once. The text is not checked, and an emptied box stores an empty string.
    CEncDescription& d = encoder.Description();
    d.m_strTitle = m_pTitle->text().toStdString();
    d.m_strAuthor = m_pAuthor->text().toStdString();
    d.m_strCopyright = m_pCopyright->text().toStdString();
    d.m_strDescription = m_pDescription->text().toStdString();
    return ENC_OK;
}

}  // namespace client::media
