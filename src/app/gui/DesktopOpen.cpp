/*
 * Opens addresses and folders by starting a helper program with the address as its only argument.
 * When that fails, it copies the address to the clipboard instead. desktopOpener reports the
 * outcome through done at most once per start. openOrCopy works with any UrlOpener and speaks up
 * only when opening failed and its context object still exists.
 */
#include "app/gui/DesktopOpen.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>
#include <QProcess>

#include "platform/Log.h"

namespace quindle {

UrlOpener desktopOpener(const QString& program) {
    return [program](const QUrl& url, std::function<void(bool)> done) {
        // The process has no parent. It deletes itself with deleteLater once it finishes or fails
        // to start.
        auto* process = new QProcess();
        process->setProgram(program);
        // The address is one argument of its own: no shell sees it.
        process->setArguments({url.isLocalFile() ? url.toLocalFile() : url.toString()});
        process->setStandardOutputFile(QProcess::nullDevice());
        process->setStandardErrorFile(QProcess::nullDevice());
        // This flag is shared by both handlers, so done runs once whichever of errorOccurred or
        // finished reports first.
        auto reported = std::make_shared<bool>(false);
        auto report = [done, reported](bool opened) {
            if (!*reported) {
                *reported = true;
                done(opened);
            }
        };
        QObject::connect(process, &QProcess::errorOccurred, process,
                         [process, report](QProcess::ProcessError error) {
                             if (error == QProcess::FailedToStart) {
                                 report(false);
                                 process->deleteLater();
                             }
                         });
        QObject::connect(process, &QProcess::finished, process,
                         [process, report](int code, QProcess::ExitStatus status) {
                             // A crash, or any non-zero exit such as a handler that is missing,
                             // reports false.
                             report(status == QProcess::NormalExit && code == 0);
                             process->deleteLater();
                         });
        process->start();
    };
}

void openOrCopy(const UrlOpener& opener, const QUrl& url, QObject* context,
                std::function<void(const QString&)> report) {
    // The QPointer turns null if context is destroyed before the opener answers; the failure is
    // then dropped silently.
    QPointer<QObject> alive(context);
    opener(url, [alive, url, report](bool opened) {
        if (opened || !alive) {
            return;
        }
        const bool folder = url.isLocalFile();
        QGuiApplication::clipboard()->setText(folder ? url.toLocalFile() : url.toString());
        logLine(folder ? "No file manager opened the folder; its path was copied"
                       : "No program opened the web address; it was copied");
        report(folder ? QStringLiteral("No file manager opened the folder, so its path was "
                                       "copied to the clipboard.")
                      : QStringLiteral("No browser opened the address, so it was copied to the "
                                       "clipboard: paste it into a browser."));
    });
}

}  // namespace quindle
