/*
 * Turns the argument list into a CommandLine that the caller either prints and exits with, or
 * takes its start options from. The parser checks the syntax as a whole, then help and version are
 * answered, then each option is validated in turn; the first problem found decides the message.
 * Nothing is opened or printed here, and no application object is needed. The result starts as not
 * to be run, and only the last step, reached when the checks have passed, changes that.
 */
#include "CommandLine.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

CommandLine ParseCommandLine(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Control panel of the ZELK camera gimbal on a serial port."));
  const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help and end."));
  const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")}, QStringLiteral("Show the version and end."));
  const QCommandLineOption log(QStringLiteral("log"),
                               QStringLiteral("Append every frame sent and block received to FILE, one line each; "
                                              "at 10 MB FILE moves to FILE.1."),
                               QStringLiteral("FILE"));
  const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Choose COM<n> in the port list at start: it opens."),
                                QStringLiteral("COMn"));
  const QCommandLineOption english(QStringLiteral("english"), QStringLiteral("Start with English texts."));
  const QCommandLineOption video(QStringLiteral("video"),
                                 QStringLiteral("Open the video view on ADDRESS at start: rtsp[s]://HOST[:PORT]/PATH, "
                                                "http://HOST[:PORT]/PATH, udp://HOST:PORT?codec=h264|h265|mjpeg or sdp:///FILE."),
                                 QStringLiteral("ADDRESS"));
  const QCommandLineOption record(QStringLiteral("record"),
                                  QStringLiteral("Record the video view's stream into FOLDER from the start (with --video): "
                                                 "Matroska segments of ten minutes, named by their start."),
                                  QStringLiteral("FOLDER"));
  const QCommandLineOption review(QStringLiteral("review"),
                                  QStringLiteral("Open a recording for review at start: its picture, its timeline and the line's rows "
                                                 "recorded beside it."),
                                  QStringLiteral("FILE"));
  parser.addOptions({help, version, log, port, english, video, record, review});
  // A single dash before a word is read as two, so -port COM3 means --port COM3; in Qt's default
  // mode it would be taken as the short options p, o, r and t.
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);

  CommandLine result;
  // Refusals leave through here with exit code 2, while help and version keep the default 0 and
  // stdout. Options stored before the failure stay in the result, so the caller must look at run
  // before using them.
  auto fail = [&](const QString& why) {
    result.run = false;
    result.exitCode = 2;
    result.toStderr = true;
    result.output = QStringLiteral("ZELK: %1\nTry 'ZELK --help'.\n").arg(why);
    return result;
  };
  // parse() only reports a problem, where process() would print it and end the program itself. It
  // comes before the help test, so --help beside an unknown option is still an error.
  if (!parser.parse(arguments)) return fail(parser.errorText());
  if (!parser.positionalArguments().isEmpty())
    return fail(QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first()));
  if (parser.isSet(help)) {
    // Without an application object Qt cannot name the program itself.
    result.output = parser.helpText().replace(QStringLiteral("<executable_name>"), QStringLiteral("ZELK"));
    if (!result.output.endsWith(QLatin1Char('\n'))) result.output += QLatin1Char('\n');  // a shell prompt after it starts on its own line
    return result;
  }
  if (parser.isSet(version)) {
    result.output = QStringLiteral("ZELK %1\n").arg(QStringLiteral(ZELK_VERSION));
    return result;
  }
  if (parser.isSet(log)) {
    result.options.logPath = parser.value(log);
    if (result.options.logPath.isEmpty()) return fail(QStringLiteral("--log needs a file name"));
  }
  if (parser.isSet(port)) {
    const QString value = parser.value(port);
    // One to three digits without a leading zero, the letters in either case: com12 becomes COM12,
    // while COM0, COM07, COM1000 and an empty value are refused.
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("^COM([1-9][0-9]{0,2})$"),
                                                         QRegularExpression::CaseInsensitiveOption).match(value);
    if (!m.hasMatch()) return fail(QStringLiteral("--port takes COM<n> with n from 1 to 999, not '%1'").arg(value));
    result.options.port = QStringLiteral("COM") + m.captured(1);
  }
  result.options.english = parser.isSet(english);
  if (parser.isSet(video)) {
    result.options.video = parser.value(video);
    if (result.options.video.isEmpty()) return fail(QStringLiteral("--video needs an address"));
  }
  if (parser.isSet(record)) {
    // Made absolute here: the helper that writes there runs in a folder of its own.
    const QString folder = parser.value(record);
    if (folder.isEmpty()) return fail(QStringLiteral("--record needs a folder"));
    // Needs the video block above to have run already: the user may give the two options in either
    // order, but these blocks must keep theirs.
    if (result.options.video.isEmpty()) return fail(QStringLiteral("--record records the view of --video ADDRESS"));
    result.options.record = QDir(folder).absolutePath();
  }
  if (parser.isSet(review)) {
    const QString file = parser.value(review);
    if (file.isEmpty()) return fail(QStringLiteral("--review needs a file"));
    // Resolved against the current folder now, so a later change of folder cannot redirect it.
    result.options.review = QFileInfo(file).absoluteFilePath();
  }
  result.run = true;
  return result;
}
