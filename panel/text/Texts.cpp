/*
 * Holds the table of texts that change with the language alone, and the one function that turns a
 * two-language text into a QString. Texts that depend on a state are kept out of the table and go
 * through StateText::In each time they are set.
 */
#include "Texts.h"
#include "Resource.h"

#include <QString>

// The parameter hides the member of the same name, hence this->english. The result is a copy for
// one language, so a switch has to set the texts again.
QString StateText::In(bool english) const { return QString::fromUtf8(english ? this->english : chinese); }

const std::vector<TextPair>& FixedTextPairs() {
  // Built at the first call and then shared, so the reference stays good until the program ends.
  // The language button's row is crossed: it names the language a press leads to.
  static const std::vector<TextPair> pairs = {
      {kWindowTitle, "Norvane吊舱控制端——速度控制", "NORVANE Gimbal_Control Speed"},
      {IDC_LANGUAGE, "English", "中文"},
      {IDC_SERIAL_GROUP, "串口", "COM"},
      {IDC_REFRESH_PORTS, "刷新串口", "Flash COM"},
      {IDC_PORT_LABEL, "串口号", "COM"},
      {IDC_BAUD_LABEL, "波特率", "Baud Rate"},
      {IDC_SPEED_LABEL, "云台速度", "Speed"},
      {IDC_FOLLOW, "跟随", "Follow"},
      {IDC_LOCK, "锁头", "Lock"},
      {IDC_GIMBAL_GROUP, "云台", "Gimbal"},
      {IDC_UP, "上", "U"},
      {IDC_DOWN, "下", "D"},
      {IDC_LEFT, "左", "L"},
      {IDC_RIGHT, "右", "R"},
      {IDC_CENTRE, "回中", "Back"},
      {IDC_CAMERA_GROUP, "相机", "Camera"},
      {IDC_ZOOM_IN, "变焦+", "Zoom+"},
      {IDC_ZOOM_OUT, "变焦-", "Zoom-"},
      {IDC_FOCUS_PLUS, "聚焦+", "Focus+"},
      {IDC_FOCUS_MINUS, "聚焦-", "Focus-"},
      {IDC_PHOTO, "拍照", "CAP"},
      {IDC_RECORD, "录像", "REC"},
      {IDC_PIP, "画中画", "PIP"},
      {IDC_PSEUDO_COLOUR, "伪彩", "Image"},
      {IDC_DRIFT_PLUS, "漂移+", "Drift+"},
      {IDC_DRIFT_MINUS, "漂移-", "Drift-"},
      {IDC_DEBUG_GROUP, "调试", "Debug"},
      {IDC_DRIFT_DIR_QUERY, "漂移方向查询", "Get directon"},
      {IDC_SET_THRESHOLD, "设置漂移门限", "Set threshold"},
      {IDC_DRIFT_MODE, "漂移模式切换", "Mode switch"},
      {IDC_DRIFT_DIR_SWITCH, "漂移方向切换", "Directon switch"},
      {IDC_THRESHOLD_LABEL, "  漂移门限：", "Drift threshold:"},
      {IDC_THRESHOLD_HINT, "                    默认门限为400", "       Default threshold is 400"},
      {IDC_DZOOM_IN, "数码变焦+", "DZoom+"},
      {IDC_DZOOM_OUT, "数码变焦-", "DZoom-"},
      {IDC_MENU_GROUP, "相机菜单", "Camera Menu"},
      {IDC_MENU, "菜单", "M"},
      {IDC_MENU_UP, "上", "U"},
      {IDC_MENU_DOWN, "下", "D"},
      {IDC_MENU_LEFT, "左", "L"},
      {IDC_MENU_RIGHT, "右", "R"},
      {IDC_DRIFT_SAVE, "校漂保存", "Drift Save"},
      {IDC_DRIFT_GROUP, "漂移修正", "Drift Correction"},
      {IDC_GYRO_CALIBRATE, "陀螺校准", "Gyro Amend"},
  };
  return pairs;
}
