// Ids of the dialogs, images, strings, controls and timers, as the resource script of
// the original names them. A control's objectName is its id in decimal: tools outside
// the program find controls by it.
#pragma once

enum : int {
  IDOK = 1,
  IDCANCEL = 2,

  IDD_ABOUTBOX = 100,
  IDS_ABOUTBOX = 101,
  IDD_ZELK_DIALOG = 102,
  IDR_MAINFRAME = 128,
  IDB_LAMP_CLOSED = 143,
  IDB_LAMP_OPEN = 144,
  IDD_PASSWORD = 149,

  // Main window: the port corner.
  IDC_PORT_LIST = 1007,
  IDC_OPEN_PORT = 1008,
  IDC_BAUD_LIST = 1009,
  IDC_PORT_LAMP = 1020,
  IDC_REFRESH_PORTS = 1042,
  IDC_SERIAL_GROUP = 1047,
  IDC_PORT_LABEL = 1052,
  IDC_BAUD_LABEL = 1053,
  // The gimbal and its modes.
  IDC_UP = 1021,
  IDC_DOWN = 1022,
  IDC_LEFT = 1023,
  IDC_RIGHT = 1024,
  IDC_CENTRE = 1025,
  IDC_SPEED_LIST = 1043,
  IDC_FOLLOW = 1044,
  IDC_LOCK = 1045,
  IDC_LANGUAGE = 1046,
  IDC_GIMBAL_GROUP = 1048,
  IDC_SPEED_LABEL = 1051,
  // The camera.
  IDC_ZOOM_IN = 1026,
  IDC_ZOOM_OUT = 1027,
  IDC_FOCUS_PLUS = 1028,
  IDC_FOCUS_MINUS = 1029,
  IDC_PHOTO = 1030,
  IDC_RECORD = 1031,
  IDC_PIP = 1032,
  IDC_PSEUDO_COLOUR = 1033,
  IDC_DZOOM_IN = 1034,
  IDC_DZOOM_OUT = 1035,
  IDC_CAMERA_GROUP = 1049,
  IDC_IRC = 1054,
  // The camera's menu.
  IDC_MENU_UP = 1037,
  IDC_MENU_DOWN = 1038,
  IDC_MENU_LEFT = 1039,
  IDC_MENU_RIGHT = 1040,
  IDC_MENU_OK = 1041,
  IDC_MENU_GROUP = 1050,
  IDC_MENU = 1055,
  // Drift correction.
  IDC_DRIFT_PLUS = 1056,
  IDC_DRIFT_MINUS = 1057,
  IDC_DRIFT_VALUE = 1058,
  IDC_DRIFT_SAVE = 1060,
  IDC_GYRO_CALIBRATE = 1061,
  IDC_DRIFT_GROUP = 1062,
  IDC_DRIFT_POLLING = 1086,
  // Debug area.
  IDC_THRESHOLD_LABEL = 1013,
  IDC_THRESHOLD = 1017,
  IDC_DRIFT_MODE = 1063,
  IDC_DRIFT_DIR_SWITCH = 1065,
  IDC_SET_THRESHOLD = 1067,
  IDC_DRIFT_DIR_QUERY = 1068,
  IDC_DRIFT_DIR = 1070,
  IDC_THRESHOLD_HINT = 1071,
  IDC_DEBUG_GROUP = 1072,
  // Maintenance.
  IDC_VERSION_SET = 1073,
  IDC_VERSION_QUERY = 1074,
  IDC_PARAM1_SET = 1075,
  IDC_PARAM1_QUERY = 1076,
  IDC_PARAM2_SET = 1077,
  IDC_PARAM2_QUERY = 1078,
  IDC_REPLY_KIND = 1079,
  IDC_REPLY_TEXT = 1080,
  IDC_PARAM = 1081,
  IDC_OTHER_GROUP = 1082,

  // Access-code dialog.
  IDC_PASSWORD = 1017,
  IDC_PASSWORD_OK = 1083,
  IDC_PASSWORD_CANCEL = 1084,
};

// Timers of the main window, and their periods in ms.
enum : int {
  TIMER_DRIFT_PLUS = 2,
  TIMER_DRIFT_MINUS = 3,
  TIMER_DRIFT_POLL = 4,
};
constexpr int kHoldFirstTickMs = 600;
constexpr int kHoldRepeatMs = 200;
constexpr int kDriftPollMs = 1000;
