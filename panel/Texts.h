// The window's texts in both languages, and the fixed messages of the panel.
#pragma once

#include <QString>
#include <vector>

constexpr int kWindowTitle = 0;  // target of the title row

struct TextPair {
  int target;  // control id, or kWindowTitle
  const char* chinese;
  const char* english;
};

// Texts that the language button switches, one row per target.
const std::vector<TextPair>& FixedTextPairs();

// Texts that follow a state; the one for the current language is picked when set.
struct StateText {
  const char* chinese;
  const char* english;
  QString In(bool english) const { return QString::fromUtf8(english ? this->english : chinese); }
};
namespace texts {
inline constexpr StateText kPortOpen{"关闭串口", "Close"};
inline constexpr StateText kPortClosed{"打开串口", "Open"};
inline constexpr StateText kPollingOn{"关闭查询漂移值", "Query Drift Close"};
inline constexpr StateText kPollingOff{"开启查询漂移值", "Query Drift Open"};
inline constexpr StateText kDirectionLeft{"    方向：左", "Direction：left"};
inline constexpr StateText kDirectionRight{"    方向：右", "Direction：right"};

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
inline constexpr const char* kTraceCreateFailed = "警告: 对话框创建失败，应用程序将意外终止。\n";
inline constexpr const char* kTraceMfcControls =
    "警告: 如果您在对话框上使用 MFC 控件，则无法 #define _AFX_NO_MFC_CONTROLS_IN_DIALOGS。\n";
}  // namespace texts
