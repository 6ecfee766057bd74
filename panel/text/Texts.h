// The window's texts in both languages, and the fixed messages of the panel.
#pragma once

#include "StateText.h"

#include <vector>

// Holds the wording that the panel shows, as constants fixed at compile time. Texts that the
// language button replaces in place are rows of FixedTextPairs, tied to their target by number;
// the others are constants, most of them StateText, whose In picks one language when the text is
// needed. Markers such as %1 are filled in after that choice, so both languages of a text must
// carry the same ones. The plain strings at the end have a single wording and stay outside the
// choice of language.
constexpr int kWindowTitle = 0;  // target of the title row

struct TextPair {
  // The title can use 0 because no control has that id: the lowest in Resource.h is IDOK, 1. An id
  // is unique within one window only. 1017 is both IDC_THRESHOLD and IDC_PASSWORD, so a row for
  // 1017 does not tell by itself which of the two is meant.
  int target;  // control id, or kWindowTitle
  const char* chinese;
  const char* english;
};

// Texts that the language button switches, one row per target.
const std::vector<TextPair>& FixedTextPairs();

namespace texts {
// The name tells the state and the text tells the action offered in it: kPortOpen reads "Close",
// kPortClosed reads "Open". The polling pair below works the same way, so swapping texts to match
// the names would turn the meaning round.
inline constexpr StateText kPortOpen{"关闭串口", "Close"};
inline constexpr StateText kPortClosed{"打开串口", "Open"};
inline constexpr StateText kPollingOn{"关闭查询漂移值", "Query Drift Close"};
inline constexpr StateText kPollingOff{"开启查询漂移值", "Query Drift Open"};
// The four leading spaces belong to the Chinese text alone. Both languages use the full-width
// colon, so a search for an ASCII colon finds nothing in either.
inline constexpr StateText kDirectionLeft{"    方向：左", "Direction：left"};
inline constexpr StateText kDirectionRight{"    方向：右", "Direction：right"};

// The traffic window and the parts that open from the context menu.
inline constexpr StateText kTrafficItem{"通信记录(&T)...", "&Traffic..."};
// The letter after & is the item's access key. Chinese words have no Latin letter to mark, so the
// key follows them in parentheses, the same letter as in English. T, V, R and G are taken by the
// traffic, video, review and gamepad items; a new item beside them needs another letter.
inline constexpr StateText kVideoItem{"视频(&V)...", "&Video..."};
// Qt's own file dialog, in the panel's language.
inline constexpr StateText kFileLookIn{"查找范围：", "Look in:"};
inline constexpr StateText kFileName{"文件名：", "File name:"};
inline constexpr StateText kFileType{"文件类型：", "Files of type:"};
inline constexpr StateText kFileOpen{"打开", "Open"};
inline constexpr StateText kFileSave{"保存", "Save"};
inline constexpr StateText kFileCancel{"取消", "Cancel"};
inline constexpr StateText kReviewItem{"回放(&R)...", "&Review..."};
inline constexpr StateText kReviewTitle{"回放", "Review"};
// A title of its own for when there is something to name. Filling %1 with nothing would leave the
// dash hanging, which is why kReviewTitle exists beside it; the video titles are paired in the
// same way.
inline constexpr StateText kReviewTitleOf{"回放 — %1", "Review — %1"};
inline constexpr StateText kReviewOpenTitle{"打开录像", "Open a recording"};
// Qt's file dialog reads the pattern from the parentheses, so (*.mkv) must stay the same in both
// languages, while the words before it are free. Further patterns would go inside the same
// parentheses, separated by spaces. kCsvFiles follows the same form.
inline constexpr StateText kReviewRecordings{"录像 (*.mkv)", "Recordings (*.mkv)"};
inline constexpr StateText kReviewPlay{"播放", "Play"};
inline constexpr StateText kReviewPause{"暂停", "Pause"};
inline constexpr StateText kReviewStep{"下一帧", "Next frame"};
inline constexpr StateText kReviewKeys{"空格 播放/暂停 · ←/→ 上一帧/下一帧", "Space play/pause · ←/→ previous/next frame"};
inline constexpr StateText kReviewFrom{"起点", "From here"};
inline constexpr StateText kReviewTo{"终点", "To here"};
inline constexpr StateText kReviewExport{"导出片段...", "Export clip..."};
inline constexpr StateText kReviewExported{"片段已导出：%1", "The clip is exported: %1"};
inline constexpr StateText kReviewNotExported{"片段未能导出：%1", "The clip could not be exported: %1"};
inline constexpr StateText kReviewTime{"时间", "Time"};
inline constexpr StateText kReviewWay{"方向", "Way"};
inline constexpr StateText kReviewBytes{"字节", "Bytes"};
inline constexpr StateText kReviewMeaning{"含义", "Meaning"};
inline constexpr StateText kReviewRows{"%1 行通信记录", "%1 rows of the line"};
inline constexpr StateText kReviewNoRows{"没有通信记录", "no rows of the line"};
inline constexpr StateText kReviewCannotOpen{"无法打开录像", "the recording cannot be opened"};
inline constexpr StateText kReviewNoPicture{"录像中没有画面", "the recording has no picture"};
inline constexpr StateText kReviewCutAt{"录像在 %1 处中断，此后没有画面", "the recording is cut off at %1: no picture after it"};
inline constexpr StateText kVideoTitle{"视频", "Video"};
inline constexpr StateText kVideoTitleOf{"视频 — %1", "Video — %1"};
inline constexpr StateText kVideoOpen{"打开", "Open"};
inline constexpr StateText kVideoSnapshot{"截图...", "Snapshot..."};
// Square brackets mark what may be left out: rtsp and rtsps both fit, and the port is optional
// except for udp. An sdp address has three slashes because its host is empty and the third one
// begins the path. The codec names appear again in kVideoUnknownCodec and kBadVideoSource, so a
// change to the list concerns all three texts.
inline constexpr StateText kVideoBadAddress{"无法识别视频地址“%1”：应为 rtsp[s]://主机[:端口]/路径、http://主机[:端口]/路径、udp://主机:端口?codec=h264|h265|mjpeg 或 sdp:///文件。",
                                            "The video address \"%1\" is not understood: rtsp[s]://HOST[:PORT]/PATH, http://HOST[:PORT]/PATH, udp://HOST:PORT?codec=h264|h265|mjpeg or sdp:///FILE."};
inline constexpr StateText kVideoUnknownCodec{"视频地址“%1”中的编码未知：应为 h264、h265 或 mjpeg。", "The codec in \"%1\" is unknown: h264, h265 or mjpeg."};
inline constexpr StateText kVideoStopped{"已停止", "stopped"};
inline constexpr StateText kVideoConnecting{"正在连接", "connecting"};
inline constexpr StateText kVideoPlaying{"正在播放", "playing"};
// %1 counts seconds, here and in the next text, since the unit is part of the wording: a wait of
// 3000 ms has to be given as 3.
inline constexpr StateText kVideoNoSignal{"无信号，%1 秒后重新连接", "no signal, reconnecting in %1 s"};
inline constexpr StateText kVideoReconnecting{"%1 秒后重新连接", "reconnecting in %1 s"};
inline constexpr StateText kVideoFailed{"无法播放", "cannot play"};
// Faults that waiting will not mend: the view tries again only when the operator opens it.
inline constexpr StateText kVideoFaultUnauthorized{"摄像机要求用户名和密码，或拒绝了所给的用户名和密码。",
                                                   "The camera asks for a user name and a password, or refused the ones given."};
inline constexpr StateText kVideoFaultNotFound{"摄像机上没有这个路径的视频流：请检查地址。", "The camera has no stream at this path: check the address."};
inline constexpr StateText kVideoFaultCodec{"视频流的编码为 %1：只能显示 H.264、H.265 和 MJPEG。", "The stream is %1: only H.264, H.265 and MJPEG can be shown."};
inline constexpr StateText kVideoFaultNoDecoder{"本机没有 %1 的解码器。", "This machine has no decoder for %1."};
inline constexpr StateText kVideoFaultRefused{"摄像机拒绝连接：请检查地址和端口。", "The camera refused the connection: check the address and the port."};
// Section, setting and value are spelled as in the settings file and stay untranslated in the
// Chinese text, because the operator has to type them exactly so. The same goes for the other
// texts that name a setting.
inline constexpr StateText kVideoFaultTransport{"摄像机不提供所选的传输方式：请将 [video] transport 改为 auto。",
                                                "The camera does not serve the transport chosen: set [video] transport to auto."};
// Two causes share this text, an untrusted certificate and a wrong host name. For the line's own
// TLS connection they are told apart, by kTlsUnknownCa and kTlsNameMismatch.
inline constexpr StateText kVideoFaultCertificate{"摄像机的证书不可信，或与主机名不符：请检查 [tls] ca 和地址。",
                                                  "The camera's certificate is not trusted or does not name its host: check [tls] ca and the address."};
// Here the lack of %1 means that nothing is decoded, because the sandbox is set to required.
// kVideoSandboxLacks is the milder notice: it tells what is lacking and what could follow from it.
inline constexpr StateText kVideoFaultSandbox{"本机内核不提供解码沙箱所需的 %1，而 [video] sandbox = required：不解码。",
                                              "This machine's kernel does not offer %1, which the decoder's sandbox needs, and [video] sandbox = required: nothing is decoded."};
// %1 is what is missing and %2 is what a decoder could then do, one of the kVideoCould texts
// below. Those are clauses without a full stop because they end this sentence; a new one should
// keep that form.
inline constexpr StateText kVideoSandboxLacks{"解码沙箱缺少 %1：%2", "the decoder's sandbox lacks %1: %2"};
// What a decoder taken over could then do, by the first wall missing.
inline constexpr StateText kVideoCouldFiles{"被攻破的解码程序可读写您能读写的任何文件", "a decoder taken over could read and write any file you can"};
inline constexpr StateText kVideoCouldConnect{"被攻破的解码程序可连接任何主机和端口", "a decoder taken over could connect to any host and port"};
// Abstract sockets have no place in the file system, so rules about files do not reach them. That
// is why they are told together with signals here and not in kVideoCouldFiles.
inline constexpr StateText kVideoCouldSignal{"被攻破的解码程序可向您的其他程序发信号、连接它们的抽象套接字",
                                             "a decoder taken over could signal your other programs and reach their abstract sockets"};
inline constexpr StateText kVideoCouldSee{"被攻破的解码程序可看到您的其他进程，与它们共用 System V IPC",
                                          "a decoder taken over could see your other processes and share their System V IPC"};
inline constexpr StateText kVideoCouldRun{"被攻破的解码程序可运行任何程序、改动文件的属性", "a decoder taken over could run any program and change files' owners and modes"};
inline constexpr StateText kVideoCouldRoot{"被攻破的解码程序可使用 root 的权限", "a decoder taken over could use root's rights"};
inline constexpr StateText kVideoCouldExhaust{"被攻破的解码程序可耗尽内存和磁盘", "a decoder taken over could use up memory and disk"};
inline constexpr StateText kVideoCouldGain{"被攻破的解码程序可获得更多权限", "a decoder taken over could gain rights"};
inline constexpr StateText kVideoSandboxOff{"解码未在沙箱中", "the decoder runs without a sandbox"};
inline constexpr StateText kVideoEndedBySandbox{"解码程序试图做沙箱不允许的事，已被终止", "the decoder tried what its sandbox forbids and was ended"};
// A fragment to be put into another text, not a message of its own. In place of a codec's name in
// kVideoFaultCodec it gives "The stream is unknown: only H.264, H.265 and MJPEG can be shown."
inline constexpr StateText kVideoFaultUnknownCodec{"未知", "unknown"};
inline constexpr StateText kVideoLoginTitle{"摄像机登录", "Camera login"};
inline constexpr StateText kVideoLoginPrompt{"%1 要求用户名和密码。", "%1 asks for a user name and a password."};
inline constexpr StateText kVideoLoginUser{"用户名：", "User:"};
inline constexpr StateText kVideoLoginPassword{"密码：", "Password:"};
inline constexpr StateText kVideoLoginRemember{"记住（桌面密钥环，或只有本人可读的文件）", "Remember (in the desktop's keyring, or a file only you can read)"};
// %1 stands twice on purpose. One argument to QString::arg fills both places, so the path needs to
// be given only once. Mode 600 leaves reading and writing to the file's owner alone.
inline constexpr StateText kVideoLoginsOpen{"%1 可被他人读取，其中保存的密码未被使用。请执行 chmod 600 %1。",
                                            "%1 may be read by others: the passwords kept in it are not used. Run chmod 600 %1."};
inline constexpr StateText kVideoLoginNotKept{"密码未能保存到 %1：%2", "The password could not be kept in %1: %2"};
inline constexpr StateText kVideoFps{"%1 帧/秒", "%1 fps"};
inline constexpr StateText kVideoLatency{"延迟 %1 毫秒", "latency %1 ms"};
inline constexpr StateText kVideoNoPicture{"没有画面", "there is no picture"};
inline constexpr StateText kVideoCannotWrite{"文件无法写入", "the file cannot be written"};
// Written as a clause, without a capital or a full stop, as the other kBad texts are: it can then
// stand as %3 in kSettingsBadLine, which adds the file, the line number and the ending.
// kVideoBadAddress is the full sentence for the same formats.
inline constexpr StateText kBadVideoSource{"视频地址应为 rtsp[s]://…、http://…、udp://主机:端口?codec=h264|h265|mjpeg 或 sdp:///文件，而不是“%1”", "the video source is rtsp[s]://…, http://…, udp://HOST:PORT?codec=h264|h265|mjpeg or sdp:///FILE, not \"%1\""};
inline constexpr StateText kVideoPasswordInSettings{"视频地址中不可写密码（“%1”）：请在视频窗口询问时输入", "the video source must not hold a password (\"%1\"): give it when the view asks"};
inline constexpr StateText kBadVideoSandbox{"视频解码沙箱应为 auto、required 或 off，而不是“%1”", "the video sandbox is auto, required or off, not \"%1\""};
inline constexpr StateText kBadVideoRecordDir{"录像文件夹应为绝对路径，而不是“%1”", "the recordings' folder is an absolute path, not \"%1\""};
inline constexpr StateText kBadVideoRecordLimit{"录像空间上限应为若干 MB 或 GB（如 500 MB、20 GB），而不是“%1”",
                                                "the recordings' limit is some MB or GB (500 MB, 20 GB), not \"%1\""};
// The 48 MB is a literal in both languages, not a marker. If the size of a segment changes, the
// number here has to change with it, or the operator is told a limit that no longer holds.
inline constexpr StateText kVideoRecordLimitBelowSegment{"录像空间上限“%1”小于一个录像段，应至少为 48 MB",
                                                         "the recordings' limit \"%1\" is less than one segment: make it 48 MB or more"};
// Recording the stream as it comes.
inline constexpr StateText kVideoRecord{"录像", "Record"};
inline constexpr StateText kVideoRecordStop{"停止录像", "Stop recording"};
inline constexpr StateText kVideoRecording{"● 录像 %1 · %2 MB", "● recording %1 · %2 MB"};
inline constexpr StateText kVideoRecordFull{"录像已停止：%1 所在的磁盘已满。画面和串口照常工作。",
                                            "Recording has stopped: the disk of %1 is full. The picture and the line go on."};
inline constexpr StateText kVideoRecordCannotWrite{"录像已停止：无法写入 %1。画面和串口照常工作。",
                                                   "Recording has stopped: %1 cannot be written. The picture and the line go on."};
inline constexpr StateText kBadVideoTransport{"视频传输应为 auto 或 tcp，而不是“%1”", "the video transport is auto or tcp, not \"%1\""};
// Three separate values and not a range: 100 lies between 50 and 200 and still does not fit. As in
// the other kBad texts, the accepted values are written out, so a change to what a setting takes
// must be repeated here in both languages.
inline constexpr StateText kBadVideoJitter{"抖动缓冲应为 0、50 或 200 毫秒，而不是“%1”", "the jitter buffer is 0, 50 or 200 ms, not \"%1\""};
// What the picture does with the operator's hand: a line under it until dismissed, and
// the view's menu.
inline constexpr StateText kVideoHint{"单击：对准该点 · 拖动：平移俯仰 · 滚轮：变倍 · Shift+单击：跟踪目标 · 方向键：转动 · Esc：全部停止",
                                      "Click: aim there · Drag: pan and tilt · Wheel: zoom · Shift+click: follow what is there · Arrow keys: turn · Esc: stop everything"};
inline constexpr StateText kVideoHintDismiss{"知道了", "Got it"};
// In a Qt menu the text after a tab goes into the shortcut column, so the gesture stands on the
// left and its effect on the right. Both languages need the tab, or the two parts run together.
// The rows down to kVideoGestureF11 share this form.
inline constexpr StateText kVideoGestureClick{"单击画面\t对准该点", "Click the picture\tAim there"};
inline constexpr StateText kVideoGestureDrag{"拖动画面\t平移、俯仰", "Drag on the picture\tPan and tilt"};
inline constexpr StateText kVideoGestureWheel{"滚轮\t变倍", "Wheel\tZoom"};
inline constexpr StateText kVideoGestureFollow{"Shift+单击\t跟踪目标", "Shift+click\tFollow what is there"};
inline constexpr StateText kVideoGestureKeys{"方向键（画面有焦点时）\t转动", "Arrow keys (the picture focused)\tTurn"};
inline constexpr StateText kVideoGestureEsc{"Esc\t全部停止", "Esc\tStop everything"};
inline constexpr StateText kVideoGestureF11{"F11\t全屏", "F11\tFull screen"};
inline constexpr StateText kVideoBadHints{"hints 只能是 on 或 off，而不是“%1”", "hints takes on or off, not \"%1\""};
// Aiming by a click on the picture.
inline constexpr StateText kAimRunning{"瞄准中…", "aiming…"};
inline constexpr StateText kAimCalibrating{"校准中…", "calibrating…"};
inline constexpr StateText kAimCalibrateItem{"校准瞄准(&C)...", "&Calibrate aiming..."};
inline constexpr StateText kAimFovItem{"视场角(&F)...", "&Field of view..."};
inline constexpr StateText kAimCameraItem{"摄像机 %1（视场角 %2°）", "Camera %1 (field of view %2°)"};
// The moves, the minute and the promise that any input stops the run describe the calibration
// itself. They have to follow a change to it, as the operator agrees to the motion on the strength
// of this text.
inline constexpr StateText kAimConfirm{"校准时云台将左右、上下各转动若干次，约需一分钟；任何操作都会中止校准。现在开始吗？",
                                       "Calibrating turns the gimbal left, right, up and down a few times for about a minute; any input stops it. Start now?"};
inline constexpr StateText kAimFovPrompt{"摄像机 %1 的水平视场角（度）：", "Horizontal field of view of camera %1 (degrees):"};
// The last % is a plain per cent sign, since a marker needs a digit after it: 4 gives "aimed, 4 %
// off". It must not be doubled as in printf, because QString::arg would leave both signs in the
// text.
inline constexpr StateText kAimReached{"瞄准完成，偏差 %1%", "aimed, %1 % off"};
inline constexpr StateText kAimMissed{"瞄准未到位，偏差 %1%", "aim not reached, %1 % off"};
inline constexpr StateText kAimCancelled{"瞄准已中止", "aim stopped"};
inline constexpr StateText kAimLost{"瞄准中止：画面中找不到该点", "aim stopped: the point is not found in the picture"};
// Following a moving object (Shift+click on the picture).
inline constexpr StateText kTrackRunning{"跟踪中", "tracking"};
// The gimbal's own follow mode is not following an object in the picture.
inline constexpr StateText kFollowModeTip{"云台的跟随模式（云台自身的功能）。要跟踪画面中的目标，请在视频窗口中 Shift+单击它。",
                                          "The gimbal's own follow mode. To follow an object in the picture, Shift+click it in the video view."};
inline constexpr StateText kTrackLost{"目标丢失", "target lost"};
inline constexpr StateText kTrackEnded{"跟踪已停止", "tracking stopped"};
inline constexpr StateText kTrackRefused{"此处无可跟踪目标", "Nothing here to follow"};
inline constexpr StateText kTrackSteered{"跟踪已停止：云台正被操纵", "tracking stopped: the gimbal is being steered"};
// The same cause as in kTrackSteered, at another moment: there a job that was running is ended,
// here one is kept from starting.
inline constexpr StateText kAimRefused{"瞄准未开始：云台正被操纵", "aim not started: the gimbal is being steered"};
inline constexpr StateText kAimCalibrated{"校准完成", "calibrated"};
inline constexpr StateText kAimCalibrationStopped{"校准未完成", "calibration stopped"};
// Pairs are separated by spaces and ordered by speed: "10:2 20:5" has the right form, "20:5 10:2"
// does not, because its speeds fall.
inline constexpr StateText kBadAimRates{"速度表应为“速度:度每秒 …”，速度递增，而不是“%1”", "a speed table is \"SPEED:DEGREES-PER-SECOND …\", speeds rising, not \"%1\""};
inline constexpr StateText kBadAimLost{"损失时间应为 -200 到 300 毫秒，而不是“%1”", "the lost time is -200 to 300 ms, not \"%1\""};
inline constexpr StateText kBadAimBacklash{"间隙应为 0 到 2 度，而不是“%1”", "the backlash is 0 to 2 degrees, not \"%1\""};
inline constexpr StateText kBadAimLostSearch{"跟踪目标丢失后的搜寻时间应为 1 到 30 秒，而不是“%1”",
                                             "the search for a lost object lasts 1 to 30 seconds, not \"%1\""};
// The upper bound stays below 180 because a flat picture cannot span that much: half of it is 90
// degrees, where the tangent that relates angle to width has no value.
inline constexpr StateText kBadAimFov{"视场角应为 1 到 170 度，而不是“%1”", "the field of view is 1 to 170 degrees, not \"%1\""};
inline constexpr StateText kTrafficTitle{"通信记录", "Traffic"};
inline constexpr StateText kTabFrames{"收发记录", "Frames"};
inline constexpr StateText kTabDrift{"漂移曲线", "Drift plot"};
inline constexpr StateText kFilterAll{"全部", "All"};
inline constexpr StateText kFilterOut{"只看发送", "Sent only"};
inline constexpr StateText kFilterIn{"只看接收", "Received only"};
inline constexpr StateText kPause{"暂停", "Pause"};
inline constexpr StateText kClear{"清除", "Clear"};
inline constexpr StateText kSaveCsv{"保存为 CSV...", "Save as CSV..."};
inline constexpr StateText kCsvFiles{"CSV 文件 (*.csv)", "CSV files (*.csv)"};
// A path and a reason belong in one call, arg(path, reason). With chained calls the second also
// searches the path already put in, so a file named "a%2b" would have the reason written into its
// name. The other texts with a path and a reason have the same need.
inline constexpr StateText kCannotSave{"无法保存 %1：%2", "Cannot save %1: %2"};
inline constexpr StateText kColumnTime{"时间 (ms)", "Time (ms)"};
inline constexpr StateText kColumnDirection{"方向", "Direction"};
inline constexpr StateText kColumnBytes{"字节", "Bytes"};
inline constexpr StateText kColumnMeaning{"含义", "Meaning"};
inline constexpr StateText kColumnChecksum{"校验和", "Checksum"};
inline constexpr StateText kWayOut{"发送", "out"};
inline constexpr StateText kWayIn{"接收", "in"};
inline constexpr StateText kWayLink{"链路", "link"};
inline constexpr StateText kChecksumGood{"正确", "good"};
inline constexpr StateText kChecksumBad{"错误", "bad"};
// Not a kind of bad: it stands for a row with no checksum to judge, so the two must not be merged.
inline constexpr StateText kChecksumNone{"无", "none"};
// "Up to" covers a plot that has not yet gathered so much. The 10 minutes are a literal and must
// agree with the span that the plot keeps.
inline constexpr StateText kDriftPlotTitle{"漂移值（最近 10 分钟以内）", "Drift value (up to the last 10 minutes)"};
inline constexpr StateText kDriftThreshold{"阈值 %1", "threshold %1"};
inline constexpr StateText kDriftValueSeries{"漂移值", "drift value"};
inline constexpr StateText kSecondsBefore{"秒（0 为现在）", "seconds (0 is now)"};
inline constexpr StateText kPlotUnavailable{"漂移图无法显示：%1", "The drift plot cannot be shown: %1"};
inline constexpr StateText kPortNotListed{"%1 不在串口列表中。", "%1 is not in the port list."};
// %1 can take a device's name or one of the two texts below, as in "Gamepad control: none
// connected". An & inside a name would be read as another access key unless it is doubled.
inline constexpr StateText kGamepadItem{"手柄控制(&G)：%1", "&Gamepad control: %1"};
inline constexpr StateText kNoGamepad{"未连接", "none connected"};
inline constexpr StateText kGamepadUnavailable{"不可用", "not available"};
inline constexpr StateText kSettingsBadLine{"%1 第 %2 行：%3，该行未被采用。", "%1 line %2: %3; the line is not used."};
inline constexpr StateText kSettingsNoEquals{"缺少“=”", "no \"=\""};
inline constexpr StateText kSettingsUnknownSetting{"未知的设置“%1”", "unknown setting \"%1\""};
inline constexpr StateText kSettingsRepeated{"“%1”已在前面设置过", "\"%1\" is set twice"};
inline constexpr StateText kSettingsUnknownSection{"未知的设置段“%1”", "unknown section \"%1\""};
inline constexpr StateText kSettingsBadSection{"%1 第 %2 行：%3，该段未被采用。", "%1 line %2: %3; the section is not used."};
inline constexpr StateText kSettingsTooLarge{"文件大于 %1 KB，只读取了其开头部分", "the file is larger than %1 KB; only its beginning is read"};
inline constexpr StateText kSettingsUnreadable{"无法读取（%1）", "it cannot be read (%1)"};
// For troubles of the file as a whole, which have no line number: %2 takes a clause such as
// kSettingsTooLarge or kSettingsUnreadable, and the full stop is added here.
inline constexpr StateText kSettingsFileProblem{"%1：%2。", "%1: %2."};
// %1 is the number left out, not the total: with 12 problems of which 10 are listed, it is 2.
inline constexpr StateText kSettingsMoreProblems{"……另有 %1 处问题未列出。", "… and %1 more problems."};
inline constexpr StateText kGamepadUnknownInput{"未知的输入“%1”", "unknown input \"%1\""};
inline constexpr StateText kGamepadNeedsAnAxis{"平移和俯仰只能用轴，“%1”不是轴", "pan and tilt take an axis, \"%1\" is not one"};
inline constexpr StateText kGamepadBadDeadZone{"死区应为 0 到 90 之间的百分数，而不是“%1”", "the dead zone is a percentage from 0 to 90, not \"%1\""};
inline constexpr StateText kGamepadBadSwitch{"enabled 只能是 on 或 off，而不是“%1”", "enabled takes on or off, not \"%1\""};

// %1 is the bare port number, as COM is part of the text. %2 takes one of the reasons below, which
// bring their own full stop, so none follows it here. %3 is the detail, on a line of its own.
inline constexpr StateText kTlsRefused{"COM%1 未连接：%2\n（%3）", "COM%1 not connected: %2\n(%3)"};
inline constexpr StateText kTlsUnknownCa{"服务器的证书不是由所信任的 CA 签发的。", "the server's certificate is not from a trusted CA."};
inline constexpr StateText kTlsNameMismatch{"服务器的证书与地址中的主机名不符。", "the server's certificate is not for the host in the address."};
inline constexpr StateText kTlsExpired{"服务器的证书已过期或尚未生效。", "the server's certificate has expired or is not yet valid."};
inline constexpr StateText kTlsClientCertWanted{"服务器要求客户端证书（[tls] 中的 cert 和 key），但未提供或未被接受。",
                                                "the server wants a client certificate ([tls] cert and key); none was given or it was not accepted."};
inline constexpr StateText kTlsPlainServer{"服务器没有以 TLS 应答：这个地址上的服务器可能未加密。", "the server did not answer in TLS: a plain server on a TLS address?"};
inline constexpr StateText kTlsOld{"服务器只提供低于 1.2 版的 TLS。", "the server offers only TLS older than 1.2."};
inline constexpr StateText kTlsKeyExposed{"密钥文件可被其所有者以外的人读取，不予使用（chmod 600）。", "the key file can be read by others than its owner and is not used (chmod 600)."};
inline constexpr StateText kTlsFiles{"[tls] 中的文件（ca、cert、key）无法使用。", "a [tls] file (ca, cert, key) cannot be used."};
// The reason left when none of the more exact ones fits; the detail in %3 of kTlsRefused then says
// the most.
inline constexpr StateText kTlsOther{"TLS 握手失败。", "the TLS handshake failed."};
inline constexpr StateText kBadTlsPath{"[tls] 中的文件应写绝对路径，而不是“%1”", "a [tls] file is given by its absolute path, not \"%1\""};
inline constexpr StateText kBadDeadMan{"dead-man 应为 200 到 5000 毫秒，而不是“%1”", "dead-man is 200 to 5000 ms, not \"%1\""};
// %1 is the length of the silence and %2 the number of motions that were stopped. The closing
// words matter: the stopped motions do not resume by themselves when the panel answers again.
inline constexpr StateText kDeadManStopped{"面板有 %1 毫秒没有响应：串口已自行停止云台（%2 个动作）。请重新操作。",
                                           "The panel did not answer for %1 ms: the line stopped the gimbal by itself (%2 motions). Steer again."};
// In seconds, and fractions count, whereas kBadDeadMan speaks of whole milliseconds: half a second
// is 0.5 here and 500 there.
inline constexpr StateText kBadConnectTimeout{"连接时限应为 0.5 到 60 秒，而不是“%1”", "the connect timeout is 0.5 to 60 seconds, not \"%1\""};
inline constexpr StateText kCannotReadSettings{"无法读取设置文件 %1：%2", "Cannot read the settings file %1: %2"};
inline constexpr StateText kCannotSaveSettings{"无法保存设置文件 %1：%2", "Cannot save the settings file %1: %2"};
inline constexpr StateText kCannotLog{"无法打开日志文件 %1：%2", "Cannot open the log file %1: %2"};
// The line was given up while something moved and its stop could not be written.
inline constexpr StateText kStopsLost{"串口已断开，停止命令未能送达：云台或镜头可能仍在运动。请在现场停止它。",
                                      "The line is gone and the stop could not be delivered: the gimbal or its camera may still be moving. Stop it on site."};
inline constexpr StateText kLogStopped{"日志文件 %1 已停止写入：%2。面板照常工作。", "The log file %1 stops: %2. The panel goes on."};

// From here on the texts are plain strings with one wording each, Chinese except for
// kBuildBaudError. They have no In, so the current language does not reach them. To give one a
// second language, make it a StateText and change the places that use it.
inline constexpr const char* kNotAnInteger = "请输入一个整数。";
inline constexpr const char* kTooManyCharacters = "输入的字符请不要多于 %1 个。";
inline constexpr const char* kBuildBaudError = "build baud error!";
inline constexpr const char* kAboutItem = "关于 ZELK(&A)...";
inline constexpr const char* kPrompt = "提示";
inline constexpr const char* kWrongCode = "密码错误！";
inline constexpr const char* kCodeAccepted = "密码验证通过！";
inline constexpr const char* kVersionKind = "版本号";
inline constexpr const char* kParamOneKind = "参数一";
inline constexpr const char* kParamTwoKind = "参数二";
// Both trace texts end with their own line break, so code that writes them should not add another.
inline constexpr const char* kTraceCreateFailed = "警告: 对话框创建失败，应用程序将意外终止。\n";
inline constexpr const char* kTraceMfcControls =
    "警告: 如果您在对话框上使用 MFC 控件，则无法 #define _AFX_NO_MFC_CONTROLS_IN_DIALOGS。\n";
}  // namespace texts
