// The property shell of the encoder's options: a tab per property page, each page
// editing one part of the encoder's settings. Pages read the encoder when the encoder
// is given (or when added after it) and write back only on Apply.
#pragma once

#include <QString>
#include <QTabWidget>
#include <cstdint>
#include <vector>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QSpinBox;
class QTextEdit;

namespace client::media {

class CMediaEncoder;

// One property page.
class CEncPropPage : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    virtual QString Title() const = 0;
    // Shows the encoder's current settings.
    virtual void Load(CMediaEncoder& encoder) = 0;
    // Writes the page's settings to the encoder; a status (negative on failure).
    virtual int32_t Apply(CMediaEncoder& encoder) = 0;
};

class CMSPropShell : public QTabWidget {
    Q_OBJECT
public:
    explicit CMSPropShell(QWidget* parent = nullptr);
    // The encoder the pages edit (not owned).
    void SetEncoder(CMediaEncoder* pEncoder);
    CMediaEncoder* Encoder() const { return m_pEncoder; }
    // Adds a page; the shell owns it. Null is ignored.
    void AddPage(CEncPropPage* pPage);
    int PageCount() const { return static_cast<int>(m_pages.size()); }
    CEncPropPage* Page(int index) const { return m_pages.at(index); }
    // Applies every page in order; the first failure's status, else 0. Every page is
    // applied even after a failure.
    int32_t Apply();

private:
    CMediaEncoder* m_pEncoder = nullptr;
    std::vector<CEncPropPage*> m_pages;
};

// Sources and devices: which camera and which microphone the group captures.
class CEncSourcesPage : public CEncPropPage {
    Q_OBJECT
public:
    explicit CEncSourcesPage(QWidget* parent = nullptr);
    QString Title() const override { return tr("Sources"); }
    void Load(CMediaEncoder& encoder) override;
    int32_t Apply(CMediaEncoder& encoder) override;
    QComboBox* VideoCombo() { return m_pVideo; }
    QComboBox* AudioCombo() { return m_pAudio; }

private:
    QComboBox* m_pVideo;
    QComboBox* m_pAudio;
};

// The group's profile.
class CEncProfilePage : public CEncPropPage {
    Q_OBJECT
public:
    explicit CEncProfilePage(QWidget* parent = nullptr);
    QString Title() const override { return tr("Profile"); }
    void Load(CMediaEncoder& encoder) override;
    int32_t Apply(CMediaEncoder& encoder) override;
    QComboBox* ProfileCombo() { return m_pProfile; }

private:
    void ShowDetails();
    QComboBox* m_pProfile;
    QTextEdit* m_pDetails;
    CMediaEncoder* m_pEncoder = nullptr;
};

// The HTTP broadcast port, and who may watch.
class CEncBroadcastPage : public CEncPropPage {
    Q_OBJECT
public:
    explicit CEncBroadcastPage(QWidget* parent = nullptr);
    QString Title() const override { return tr("Broadcast"); }
    void Load(CMediaEncoder& encoder) override;
    int32_t Apply(CMediaEncoder& encoder) override;
    QSpinBox* PortSpin() { return m_pPort; }
    QCheckBox* OpenCheck() { return m_pOpen; }

private:
    QSpinBox* m_pPort;
    QCheckBox* m_pOpen;
};

// Picture size and frame rate (0 keeps the profile's).
class CEncVideoSizePage : public CEncPropPage {
    Q_OBJECT
public:
    explicit CEncVideoSizePage(QWidget* parent = nullptr);
    QString Title() const override { return tr("Video Size"); }
    void Load(CMediaEncoder& encoder) override;
    int32_t Apply(CMediaEncoder& encoder) override;
    QSpinBox* WidthSpin() { return m_pWidth; }
    QSpinBox* HeightSpin() { return m_pHeight; }
    QSpinBox* FrameRateSpin() { return m_pFrameRate; }

private:
    QSpinBox* m_pWidth;
    QSpinBox* m_pHeight;
    QSpinBox* m_pFrameRate;
};

// Title, author, copyright and description of the broadcast.
class CEncDescriptionPage : public CEncPropPage {
    Q_OBJECT
public:
    explicit CEncDescriptionPage(QWidget* parent = nullptr);
    QString Title() const override { return tr("Description"); }
    void Load(CMediaEncoder& encoder) override;
    int32_t Apply(CMediaEncoder& encoder) override;
    QLineEdit* TitleEdit() { return m_pTitle; }

private:
    QLineEdit* m_pTitle;
    QLineEdit* m_pAuthor;
    QLineEdit* m_pCopyright;
    QLineEdit* m_pDescription;
};

}  // namespace client::media
