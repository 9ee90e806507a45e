// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/WindowHarness.h"

#include "app/Application.h"
#include "forward/ForwardCredentials.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTimer>

#include <QTemporaryFile>

#include <csignal>
#include <unistd.h>

// What `run` prints on standard error.
template <typename Run> static QByteArray standardErrorOf(Run run)
{
    QTemporaryFile file;
    file.open();
    const int standardError = ::dup(2);
    ::dup2(file.handle(), 2);
    run();
    ::dup2(standardError, 2);
    ::close(standardError);
    return fileBytes(file.fileName());
}

class AppTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

private slots:
    void alertsReachTheWindowTheCollectorAndTheSettings()
    {
        // Never the real network: discovery goes to the loopback broadcast address.
        AppSettings settings;
        settings.endpoints.eventPort = freeUdpPort();
        settings.endpoints.discoveryAddress = 0x7FFFFFFF;
        settings.endpoints.discoveryPort = freeUdpPort();
        settings.dialog.userFilePath = QFile::encodeName(m_dir.filePath("userfile"));
        LoopbackPeer collector;
        settings.forward.targets.push_back(
            *parseForwardUrl(QStringLiteral("udp://127.0.0.1:%1").arg(collector.port())));
        settings.settingsPath = m_dir.filePath("alerts.conf");
        settings.alerts.notifications = false;
        settings.store.path = m_dir.filePath("userfile.db");
        RecordingBoxes boxes;
        Application app(settings, boxes);
        app.runWindow = [&](MainWindow& dialog) {
            auto* button = dialog.findChild<QPushButton*>("Alerts");
            LoopbackPeer firewall;
            const auto send = [&](quint8 code, const char* user, quint8 host, quint8 server = 1) {
                firewall.sendTo(
                    settings.endpoints.eventPort,
                    eventDatagram(code, user, "Staff", ip(192, 168, 1, host), ip(10, 0, 0, server)));
            };
            send(LoggedOn, "bob", 6);
            send(AccountLockedUp, "alice", 5);
            send(FirewallRebooted, "", 0, 2);
            QTRY_COMPARE(button->text() + button->accessibleName(), QString("Alerts (2)Alerts (2)"));
            QByteArray message;
            while (collector.receive(message, 5000) && !message.contains(" Alert ")) {
            }
            QVERIFY2(message.startsWith("<84>1 ") &&
                         message.contains(" 10.0.0.1 sorvane - Alert [alert@32473 "
                                          "rule=\"account-locked\" user=\"alice\" address=\"192.168.1.5\"] "
                                          "\xEF\xBB\xBF"
                                          "account locked: server 10.0.0.1, user alice"),
                     message.constData());

            // Sessions, from the menu and from History over its date, asks the monitor's own store.
            QString seen;
            QTimer::singleShot(0, [&] {
                QWidget* sessions = QApplication::activeModalWidget();
                sessions->findChild<QLineEdit*>("User")->setText("bob");
                const QAbstractItemModel* found = sessions->findChild<QTableView*>("SessionsList")->model();
                auto* search = sessions->findChild<QPushButton*>("&Search");
                // Asked again until the store's writer has it; compared once the window is closed.
                if (QTest::qWaitFor([&] {
                        return found->rowCount() == 1 || (search->isEnabled() && (search->click(), false));
                    }))
                    seen = found->index(0, 2).data().toString() + ' ' + found->index(0, 5).data().toString();
                QTest::keyClick(sessions, Qt::Key_Escape);
            });
            dialog.findChild<QMenuBar*>()->findChildren<QMenu*>().at(1)->actions().at(1)->trigger();
            QTimer::singleShot(0, [&] {
                QWidget* history = QApplication::activeModalWidget();
                QTimer::singleShot(0, [&] {
                    seen += ' ' + QApplication::activeModalWidget()->findChild<QLineEdit*>("From")->text();
                    QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Escape);
                });
                history->findChild<QPushButton*>("&Sessions...")->click();
                QTest::keyClick(history, Qt::Key_Escape);
            });
            dialog.findChild<QPushButton*>("History")->click();
            QCOMPARE(seen, "192.168.1.6 online " + QDate::currentDate().toString("yyyy-MM-dd"));

            button->click();
            QCOMPARE(button->text(), QString("Alerts"));
            QAbstractItemModel* alerts = nullptr;
            for (QWidget* window : QApplication::topLevelWidgets())
                if (window->objectName() == "Alerts" && window->isVisible())
                    alerts = window->findChild<QTableView*>("AlertList")->model();
            QVERIFY(alerts);
            const auto row = [alerts](int r) {
                return QStringList{alerts->index(r, 1).data().toString(),
                                   alerts->index(r, 2).data().toString(),
                                   alerts->index(r, 3).data().toString()}
                    .join('|');
            };
            QCOMPARE(row(0) + ';' + row(1),
                     QString("10.0.0.2||firewall rebooted;10.0.0.1|alice|account locked"));

            // Settings: the lock-out rule off, saved, and in force at once; a bad allowed sender
            // keeps the window open and saves nothing, then the monitor's options are saved.
            QString problem;
            bool kept = false;
            QTimer::singleShot(0, [&] {
                QWidget* dialog = QApplication::activeModalWidget();
                dialog->findChild<QCheckBox*>("account-locked")->setChecked(false);
                dialog->findChild<QSpinBox*>("Invalid passwords")->setValue(7);
                auto* allowed = dialog->findChild<QLineEdit*>("allow-from");
                allowed->setText("10.0.0.0/8, 10.0.0.300");
                dialog->findChild<QPushButton*>("OK")->click();
                kept = dialog->isVisible() && !QFile::exists(settings.settingsPath);
                problem = dialog->findChild<QLabel*>("Problem")->text();
                allowed->setText("10.0.0.0/8, 192.168.1.5");
                dialog->findChild<QLineEdit*>("forward")->setText("udp://127.0.0.1:9");
                dialog->findChild<QSpinBox*>("Most events listed")->setValue(500);
                dialog->findChild<QLineEdit*>("store")->setText("none");
                dialog->findChild<QLineEdit*>("store-days")->setText("30");
                dialog->findChild<QPushButton*>("OK")->click();
            });
            for (QAction* action : dialog.windowMenu()->actions())
                if (action->text() == "&Settings...")
                    action->trigger();
            send(AccountLockedUp, "carol", 7);
            send(AccountIsDisabled, "dan", 8);
            QTRY_COMPARE(alerts->rowCount(), 3);
            QCOMPARE(row(0), QString("10.0.0.1|dan|disabled account used"));
            for (const char* guess : {"root", "admin", "test", "guest", "oracle"})
                send(TryingInvalidUserNames, guess, 9); // a guesser is known by the address alone
            QTRY_VERIFY(row(0).startsWith("10.0.0.1|192.168.1.9|"));
            QVERIFY(kept);
            QCOMPARE(problem,
                     QString("Allowed senders: \"10.0.0.300\" is not an IPv4 address or CIDR block"));
            AppSettings reread;
            int code = 0;
            QCOMPARE(standardErrorOf([&] {
                         code = parseCommandLine({"sorvane", "--settings", settings.settingsPath}, reread);
                     }),
                     QByteArray());
            QCOMPARE(code, -1);
            QVERIFY(!reread.alerts.enabled[std::size_t(AlertRule::AccountLocked)]);
            QCOMPARE(reread.alerts.passwordGuesses, 7);
            QCOMPARE(reread.endpoints.allowed.text() + ' ' + reread.forward.targets.at(0).url(),
                     QString("10.0.0.0/8, 192.168.1.5 udp://127.0.0.1:9"));
            QCOMPARE(reread.dialog.maxEventRows, 500u);
            QVERIFY(reread.store.path.isEmpty() && reread.store.keepDays == 30);
        };
        // A save that worked says nothing.
        QVERIFY(!standardErrorOf([&] { app.run(); }).contains("not saved"));
        QVERIFY(boxes.messages.isEmpty());
    }

    // A session that ends, or a kill, closes the window as the operator would.
    void aSignalClosesTheWindowAndKeepsWhatCame()
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
            const quint16 port = freeUdpPort();
            const QString log = m_dir.filePath(QString::number(signal)), conf = log + ".conf",
                          views = log + ".v";
            QProcess monitor;
            monitor.start(SORVANE_BINARY, {"--event-port", QString::number(port), "--log-file", log,
                                           "--settings", conf, "--dump-views", views, "--discovery-target",
                                           "127.255.255.255:" + QString::number(freeUdpPort())});
            QByteArray said; // QTRY reads its expression again at the end
            QTRY_VERIFY_WITH_TIMEOUT((said += monitor.readAllStandardError()).contains("Listening"), 20000);
            const LoopbackPeer firewall;
            // Held still while an event and the signal arrive: the event is logged all the same.
            ::kill(pid_t(monitor.processId()), SIGSTOP);
            firewall.sendTo(port, eventDatagram(LoggedOn, "last"));
            ::kill(pid_t(monitor.processId()), signal);
            ::kill(pid_t(monitor.processId()), SIGCONT);
            QVERIFY2(monitor.waitForFinished(20000) && monitor.exitStatus() == QProcess::NormalExit &&
                         monitor.exitCode() == 0,
                     strsignal(signal));
            QVERIFY2(fileBytes(log).contains("last") && fileBytes(conf).contains("geometry") &&
                         fileBytes(views).contains("ServerList:"),
                     strsignal(signal));
        }
    }

    void commandLineAndSettingsFile()
    {
        AppSettings settings;
        const auto urls = [&] { return inForceText(settings).section(';', 0, 0); };
        // The settings file holds a list under the option's own name; the command line replaces it.
        const QString file = m_dir.filePath("sorvane.conf");
        QVERIFY(writeFileBytes(file, "forward=tcp://10.0.0.9:601, udp://10.0.0.9:514\nheadless=yes\n"
                                     "[alerts]\nnotifications=off\n"));
        QCOMPARE(parseCommandLine({"sorvane", "--settings", file}, settings), -1);
        QCOMPARE(urls(), "forwarding to tcp://10.0.0.9:601, udp://10.0.0.9:514");
        QVERIFY(settings.headless && !settings.alerts.notifications);
        // The log file is resolved once, against the current directory.
        QCOMPARE(parseCommandLine({"sorvane", "--settings", file, "--discovery-target",
                                   "127.255.255.255:41019", "--log-file", "demo/userfile", "--forward",
                                   "udp://127.0.0.1", "--forward", "tls://Collector.example"},
                                  settings),
                 -1);
        QCOMPARE(settings.endpoints.discoveryPort, quint16(41019));
        QCOMPARE(settings.dialog.userFilePath,
                 QFile::encodeName(QDir::current().absoluteFilePath("demo/userfile")));
        QCOMPARE(urls(), "forwarding to udp://127.0.0.1:514, tls://collector.example:6514");

        // Each setting stands alone: one that makes no sense is named and ignored, the next is read;
        // the ends of each range are in it.
        QVERIFY(writeFileBytes(
            file, QStringLiteral("headless=off\n[alerts]\naccount-locked=maybe\n"
                                 "account-disabled=no\npassword-guesses=%1\npassword-minutes=%2\n"
                                 "user-name-guesses=%3\nuser-name-minutes=1\n[window]\n"
                                 "event-columns=1, 10000\nonline-user-columns=5, 0\n")
                      .arg(MIN_GUESSES - 1)
                      .arg(MAX_WINDOW_MINUTES)
                      .arg(MAX_GUESSES + 1)
                      .toUtf8()));
        const AppSettings defaults;
        settings = AppSettings();
        const QByteArray said = standardErrorOf([&] {
            parseCommandLine({"sorvane", "--settings", file}, settings);
        });
        QCOMPARE(said.count(" makes no sense; it is ignored\n"), 4);
        for (const char* key :
             {"online-user-columns", "account-locked", "password-guesses", "user-name-guesses"})
            QVERIFY2(said.contains(key + (" in " + file.toUtf8())), key);
        const AlertOptions& a = settings.alerts;
        QVERIFY(!settings.headless && a.enabled[std::size_t(AlertRule::AccountLocked)] &&
                !a.enabled[std::size_t(AlertRule::AccountDisabled)]);
        QCOMPARE(QList<int>({a.passwordGuesses, a.passwordMinutes, a.userNameGuesses, a.userNameMinutes}),
                 QList<int>({defaults.alerts.passwordGuesses, MAX_WINDOW_MINUTES,
                             defaults.alerts.userNameGuesses, 1}));
        QCOMPARE(settings.dialog.layout.eventColumns, std::vector<int>({1, 10000}));
        QVERIFY(settings.dialog.layout.onlineUserColumns.empty());

        // A client certificate and its key; the key open to others, encrypted; another key.
        QProcess openssl;
        openssl.setWorkingDirectory(m_dir.path());
        openssl.start("sh", {"-ec", R"(ec="-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
openssl req -x509 $ec -keyout id.key -out id.pem -subj /CN=sorvane 2>/dev/null
openssl req -x509 $ec -keyout other.key -out other.pem -subj /CN=other 2>/dev/null
openssl pkey -in id.key -aes128 -passout pass:x -out encrypted.key
cp id.key open.key && chmod 600 id.key other.key encrypted.key && chmod 644 open.key)"});
        QVERIFY(openssl.waitForFinished(30000) && openssl.exitCode() == 0);
        const QString id = m_dir.filePath("id.pem");
        const QString pin = fingerprintText(readCaCertificates(id).constFirst());
        const QString colons = QByteArray::fromHex(pin.mid(7).toLatin1()).toHex(':');
        QCOMPARE(parseCommandLine(QStringList{"sorvane", "--forward-fingerprint", pin,
                                              "--forward-fingerprint", "sha-256:" + colons, "--forward-cert",
                                              id, "--forward-key", m_dir.filePath("id.key")},
                                  settings),
                 -1);
        QCOMPARE(settings.forward.tls.clientCertificates, readCaCertificates(id));
        QCOMPARE(settings.forward.tls.fingerprints, QList<QByteArray>(2, parseFingerprint(pin)));

        // What cannot be meant stops the start, from either place.
        QVERIFY(writeFileBytes(file, "forward=tcp://10.0.0.9:601, syslog://10.0.0.9:514\n"));
        const QString bad =
            "--event-port 70000|--discovery-target firewalls|--bogus|--max-event-rows -1|extra|--store-days "
            "36501|"
            "--store-days -1|--metrics 127.0.0.1:1023|--metrics 127.0.0.1|--forward udp://a_b|"
            "--forward tcp://collector|--forward udp://127.0.0.010:5514|--allow-from 10.0.0.010|"
            "--discovery-target 127.0.0.010:1019|--settings <f>|--forward-ca <f>|<k>open.key|"
            "<k>encrypted.key|<k>other.key|--forward-cert <i>|--forward-fingerprint <p> --forward-ca "
            "<i>|--forward-fingerprint <q>|--store postgresql://sorvane:secret@127.0.0.1/db|--store "
            "postgresql://sorvane@10.0.0.9/db?sslmode=require|--site |"
            "--alert-command sh|--alert-command <f>|--alert-command /nonexistent";
        for (QString line : bad.split('|')) {
            line.replace("<k>", "--forward-cert <i> --forward-key " + m_dir.path() + '/')
                .replace("<f>", file);
            line.replace("<i>", id).replace("<p>", pin).replace("<q>", pin.chopped(2));
            int code = 0;
            // A password is never repeated where the journal keeps it.
            const QByteArray said = standardErrorOf(
                [&] { code = parseCommandLine(QStringList{"sorvane"} + line.split(' '), settings); });
            QVERIFY2(code == 2 && !said.contains("secret"), qPrintable(line));
        }
    }
};

QTEST_MAIN(AppTest)
#include "tst_app.moc"
