// The encoder options window: its pages, OK applying them with the encoder flag set,
// Cancel leaving the encoder as it was.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "client/media/EncoderImpl.h"
#include "client/media/EncoderPropWnd.h"
#include "client/media/MediaEncoder.h"
#include "tests/media/MediaTestSupport.h"

using namespace client;
using namespace client::media;

namespace {

// The window's fixed texts, as a user sees them: its title, its tabs in order, its buttons.
const struct {
    // Compared word for word with what the widgets show, so a changed caption in the window has to
    // be changed here too.
    QString title;
    // The position of a title is also the index the cases hand to Page(): Sources is Page(0),
    // Broadcast is Page(2), Description is Page(4).
    QStringList pages;
    QStringList buttons;
} kEncoderWindow = {
    "Video/Audio Encoder",
    {"Sources", "Profile", "Broadcast", "Video Size", "Description"},
    {"OK", "Cancel"},
};

}  // namespace

// Each case starts from a newly set up driver, works the real window through its widgets and then
// reads the encoder back through the accessors below. The settings directory belongs to the whole
// run, so an open-broadcast setting stored by one case is still there for the next.
class EncoderPropWndTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_settings;
    std::unique_ptr<CEncoderImpl> m_driver;  // a fresh one per case

    // The driver of the program's next run, set up: the one before stops and goes first.
    void NextRun() {
        // The assignment below builds the new driver before it destroys the old one, so without
        // this reset two drivers would be alive at once.
        m_driver.reset();
        m_driver = std::make_unique<CEncoderImpl>();
        // The handler drops what it is given. It is in place before Initialize(), so that a
        // message raised during set-up finds it too.
        m_driver->SetMessageBoxHandler([](const std::string&, CEncoderImpl::EIcon) {});
        m_driver->Initialize();
    }
    // Asked of the current driver at each call, so after NextRun() the cases see the new driver's
    // encoder.
    CMediaEncoder* Encoder() const { return m_driver->GetEncoder(); }
    CEncSourceGroup* Group() const { return mediatest::FirstGroup(*Encoder()); }
    // The status of the call is dropped. Port starts at 0, so a call that sets nothing fails the
    // comparison with 7070 or 8081.
    int32_t Port() const {
        int32_t port = 0;
        m_driver->GetBroadcastPort(port);
        return port;
    }
    // A group without a profile gives an empty name, which makes a comparison fail instead of
    // crashing the run.
    std::string ProfileName() const {
        CEncProfile* profile = nullptr;
        Group()->get_Profile(profile);
        return profile ? profile->m_strName : std::string();
    }
    // Needs a group that has a video source, which the driver from init() provides.
    std::string VideoInput() const {
        CEncSource* source = nullptr;
        std::string input;
        Group()->SourceOfKind(ENC_SOURCE_VIDEO, source);
        source->get_Input(input);
        return input;
    }

private slots:
    // Qt Test runs this once, ahead of the first init(), so the directory is set before any driver
    // is built.
    void initTestCase() {
        QVERIFY(m_settings.isValid());
        qputenv("VEMOR_SETTINGS_DIR", m_settings.path().toUtf8());
    }
    void init() {
        // Cleared before the driver is built, so a value inherited from the shell cannot disturb
        // the cases that expect port 7070.
        qunsetenv(kBroadcastPortEnv);
        NextRun();
        QVERIFY(Encoder());
    }
    // Runs after the case has returned. The windows are locals of the cases, so they are gone
    // before the driver they were built on.
    void cleanup() { m_driver.reset(); }

    // Start Encoder on a machine without devices: one box that does not hold the
    // program up, over the main window, reused by the next start.
    void aStartWithoutDevicesShowsOneNonModalNotice() {
        QMainWindow main;
        main.show();
        // The notice is looked up among the children of this window, so the window has to be
        // active before the encoder is started.
        QApplication::setActiveWindow(&main);
        QVERIFY(QTest::qWaitForWindowActive(&main));
        CEncSource* source = nullptr;
        Group()->SourceOfKind(ENC_SOURCE_VIDEO, source);
        // A well-formed address of a device that does not exist is accepted here; the failure
        // shows only when the source is put to use.
        source->SetInput("DEVICE://No such camera");
        Group()->SourceOfKind(ENC_SOURCE_AUDIO, source);
        source->SetInput("DEVICE://No such microphone");
        m_driver->StartEncoding();
        // The second start is the point of the count below: a box made anew each time would give
        // two.
        m_driver->StartEncoding();
        QList<QMessageBox*> boxes = main.findChildren<QMessageBox*>();
        QCOMPARE(boxes.size(), 1);
        QVERIFY(boxes[0]->isVisible());
        // Together with the check for an active modal widget, this shows that nothing blocks input
        // to the main window while the notice is up.
        QCOMPARE(boxes[0]->windowModality(), Qt::NonModal);
        QCOMPARE(boxes[0]->text(), QString(kNoDevicesNotice));
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
        boxes[0]->close();
    }

    void hasTheFivePagesInOrder() {
        CEncoderPropWnd wnd(*m_driver);
        QCOMPARE(wnd.windowTitle(), kEncoderWindow.title);
        // The pages work on the driver's own encoder, not on another instance.
        QCOMPARE(wnd.PropShell()->Encoder(), Encoder());
        QStringList tabs;
        for (int i = 0; i < wnd.PropShell()->count(); ++i) {
            tabs << wnd.PropShell()->tabText(i);
        }
        QCOMPARE(tabs, kEncoderWindow.pages);
        QCOMPARE((QStringList{wnd.OkButton()->text(), wnd.CancelButton()->text()}), kEncoderWindow.buttons);
        // The default button is the one that Enter presses in a dialog.
        QVERIFY(wnd.OkButton()->isDefault());
    }

    void okWithoutChangesAppliesAndSetsTheFlag() {
        CEncoderPropWnd wnd(*m_driver);
        wnd.show();
        // click() runs the connected slots before it returns, so the result and the encoder can be
        // checked at once.
        wnd.OkButton()->click();
        QCOMPARE(wnd.result(), int(QDialog::Accepted));
        QCOMPARE(Encoder()->get_EncoderFlag(), 1);
        // The defaults must survive the way into the widgets and back: OK writes the pages even
        // when nobody touched them.
        QCOMPARE(Port(), 7070);
        QCOMPARE(ProfileName(), std::string(kWebServers56Profile));
        QCOMPARE(VideoInput(), std::string(kDefaultVideoDevice));
    }

    void cancelLeavesTheEncoderAsItWas() {
        CEncoderPropWnd wnd(*m_driver);
        // The cast is unchecked, so the index has to match the page order in kEncoderWindow.
        auto* broadcast = static_cast<CEncBroadcastPage*>(wnd.PropShell()->Page(2));
        auto* profile = static_cast<CEncProfilePage*>(wnd.PropShell()->Page(1));
        auto* description = static_cast<CEncDescriptionPage*>(wnd.PropShell()->Page(4));
        broadcast->PortSpin()->setValue(8081);
        broadcast->OpenCheck()->setChecked(true);
        profile->ProfileCombo()->setCurrentIndex(2);
        description->TitleEdit()->setText("My camera");
        wnd.show();
        wnd.CancelButton()->click();
        QCOMPARE(wnd.result(), int(QDialog::Rejected));
        QCOMPARE(Port(), 7070);
        QCOMPARE(ProfileName(), std::string(kWebServers56Profile));
        QVERIFY(Encoder()->Description().m_strTitle.empty());
        QCOMPARE(Encoder()->get_EncoderFlag(), 0);
        // The live encoder and the stored setting are checked apart, since Cancel must leave both
        // alone.
        QVERIFY(!Encoder()->IsOpenToEveryone());
        QVERIFY(!CEncoderImpl::LoadOpenBroadcast());
    }

    void openingTheBroadcastToEveryoneIsOffByDefaultAndKept() {
        {
            // The block ends the window's life before NextRun() destroys the driver it refers to.
            CEncoderPropWnd wnd(*m_driver);
            auto* broadcast = static_cast<CEncBroadcastPage*>(wnd.PropShell()->Page(2));
            QVERIFY(!broadcast->OpenCheck()->isChecked());
            broadcast->OpenCheck()->setChecked(true);
            wnd.OkButton()->click();
        }
        // The choice reaches the running driver's encoder on OK, without waiting for the next run.
        QVERIFY(Encoder()->IsOpenToEveryone());
        // The next run reads it back from the settings store.
        NextRun();
        QVERIFY(Encoder()->IsOpenToEveryone());
        CEncoderPropWnd wnd(*m_driver);
        auto* broadcast = static_cast<CEncBroadcastPage*>(wnd.PropShell()->Page(2));
        QVERIFY(broadcast->OpenCheck()->isChecked());
        // Besides testing the way back, this leaves the shared settings store closed again for the
        // cases that follow.
        broadcast->OpenCheck()->setChecked(false);
        wnd.OkButton()->click();
        QVERIFY(!CEncoderImpl::LoadOpenBroadcast());
    }

    void okAppliesEveryPage() {
        CEncoderPropWnd wnd(*m_driver);
        auto* sources = static_cast<CEncSourcesPage*>(wnd.PropShell()->Page(0));
        auto* profile = static_cast<CEncProfilePage*>(wnd.PropShell()->Page(1));
        auto* broadcast = static_cast<CEncBroadcastPage*>(wnd.PropShell()->Page(2));
        auto* size = static_cast<CEncVideoSizePage*>(wnd.PropShell()->Page(3));
        auto* description = static_cast<CEncDescriptionPage*>(wnd.PropShell()->Page(4));
        QComboBox* video = sources->VideoCombo();
        // findData() returns -1 when the device is not listed, and that would clear the selection,
        // hence the check that follows.
        video->setCurrentIndex(video->findData(QString(kTestVideoDevice)));
        QVERIFY(video->currentIndex() >= 0);
        profile->ProfileCombo()->setCurrentIndex(1);
        broadcast->PortSpin()->setValue(8081);
        size->WidthSpin()->setValue(320);
        size->HeightSpin()->setValue(180);
        description->TitleEdit()->setText("My camera");
        wnd.OkButton()->click();
        QCOMPARE(VideoInput(), std::string(kTestVideoDevice));
        // The combo lists the profiles in the order of BuiltInProfiles(), so index 1 is the same
        // profile in both.
        QCOMPARE(ProfileName(), CEncProfileCollection::BuiltInProfiles()[1].m_strName);
        QCOMPARE(Port(), 8081);
        int32_t w, h, fps;
        Encoder()->GetVideoSizeOverride(w, h, fps);
        QCOMPARE(QSize(w, h), QSize(320, 180));
        // The frame rate was not touched on the page and reads back as 0.
        QCOMPARE(fps, 0);
        QCOMPARE(Encoder()->Description().m_strTitle, std::string("My camera"));

        // A half-given size is refused and the rest still applied.
        CEncoderPropWnd again(*m_driver);
        auto* size2 = static_cast<CEncVideoSizePage*>(again.PropShell()->Page(3));
        QCOMPARE(size2->WidthSpin()->value(), 320);  // shows what was applied
        size2->HeightSpin()->setValue(0);
        static_cast<CEncBroadcastPage*>(again.PropShell()->Page(2))->PortSpin()->setValue(8082);
        // Apply() is called directly to see its status. 320 x 0 makes it negative, yet port 8082
        // goes through and the size stays 320 x 180.
        QVERIFY(again.PropShell()->Apply() < 0);
        QCOMPARE(Port(), 8082);
        Encoder()->GetVideoSizeOverride(w, h, fps);
        QCOMPARE(QSize(w, h), QSize(320, 180));
    }
};

QTEST_MAIN(EncoderPropWndTest)
#include "EncoderPropWndTest.moc"
