/*
 * Holds the panel's dialogs as tables of control rows and turns such a table into Qt widgets.
 * ApplyTemplate sets the caption and font, then has BuildControls make one widget per row, and for
 * a fixed dialog sets the size last. All positions pass through DialogUnits, which measures the
 * font the parent has at that moment, so the font must be set before anything is built or sized.
 * The widgets belong to the dialog; callers find them again through the returned map, keyed by
 * control id.
 */
#include "DialogTemplate.h"
#include "Resource.h"
#include "Texts.h"

#include <QComboBox>
#include <QDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QIcon>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

// A control's Chinese text, from the pairs the language button switches: one source.
const char* Zh(int target) {
  // A linear search in which the first pair for the target wins. The rows store the returned
  // pointer itself, not a copy, so the pair texts must stay in place as long as the layouts do,
  // which is until the program ends.
  for (const TextPair& p : FixedTextPairs())
    if (p.target == target) return p.chinese;
  // A target without a pair yields an empty text rather than null, so its control is built without
  // a caption.
  return "";
}
using K = ControlKind;
// These name the group box a row sits in; rows of group boxes themselves and of free-standing
// labels carry nullptr. BuildControls does not read them: controls are children of the dialog, not
// of the box, and their coordinates count from the dialog's corner.
constexpr const char* kSerial = "串口";
constexpr const char* kGimbal = "云台";
constexpr const char* kCamera = "相机";
constexpr const char* kMenu = "相机菜单";
constexpr const char* kMode = "模式";
constexpr const char* kDrift = "漂移修正";
constexpr const char* kDebug = "调试";
constexpr const char* kOther = "其他";
}  // namespace

const DialogLayout& MainDialogTemplate() {
  // Built on the first call and shared by later ones, so the Zh lookups run once and callers may
  // keep the reference. Row order matters: it is the order of creation and so the tab order, and
  // moving a row changes where Tab goes next.
  static const DialogLayout layout{IDD_ZELK_DIALOG, Zh(kWindowTitle), 241, 341, 9, {
      {IDC_PORT_LIST, K::DropList, "", 32, 28, 40, 30, kSerial},
      {IDC_BAUD_LIST, K::DropCombo, "", 32, 42, 40, 77, kSerial},
      {IDC_OPEN_PORT, K::PushButton, "打开串口", 32, 57, 33, 12, kSerial},
      {IDC_PORT_LABEL, K::TextLeft, Zh(IDC_PORT_LABEL), 9, 30, 22, 8, kSerial},
      {IDC_BAUD_LABEL, K::TextLeft, Zh(IDC_BAUD_LABEL), 9, 44, 22, 8, kSerial},
      {IDC_PORT_LAMP, K::Bitmap, ":/res/lamp143.png", 15, 58, 9, 9, kSerial},
      {IDC_UP, K::PushButton, Zh(IDC_UP), 185, 17, 22, 14, kGimbal},
      {IDC_DOWN, K::PushButton, Zh(IDC_DOWN), 185, 49, 22, 14, kGimbal},
      {IDC_LEFT, K::PushButton, Zh(IDC_LEFT), 162, 33, 22, 14, kGimbal},
      {IDC_RIGHT, K::PushButton, Zh(IDC_RIGHT), 208, 33, 22, 14, kGimbal},
      {IDC_CENTRE, K::PushButton, Zh(IDC_CENTRE), 185, 33, 22, 14, kGimbal},
      {IDC_ZOOM_IN, K::PushButton, Zh(IDC_ZOOM_IN), 13, 86, 26, 14, kCamera},
      {IDC_ZOOM_OUT, K::PushButton, Zh(IDC_ZOOM_OUT), 13, 102, 26, 14, kCamera},
      {IDC_FOCUS_PLUS, K::PushButton, Zh(IDC_FOCUS_PLUS), 43, 86, 26, 14, kCamera},
      {IDC_FOCUS_MINUS, K::PushButton, Zh(IDC_FOCUS_MINUS), 43, 102, 26, 14, kCamera},
      {IDC_PHOTO, K::PushButton, Zh(IDC_PHOTO), 73, 86, 26, 14, kCamera},
      {IDC_RECORD, K::PushButton, Zh(IDC_RECORD), 73, 102, 26, 14, kCamera},
      {IDC_PIP, K::PushButton, Zh(IDC_PIP), 13, 118, 26, 14, kCamera},
      {IDC_PSEUDO_COLOUR, K::PushButton, Zh(IDC_PSEUDO_COLOUR), 43, 118, 26, 14, kCamera},
      {IDC_DZOOM_IN, K::PushButton, Zh(IDC_DZOOM_IN), 103, 86, 34, 14, kCamera},
      {IDC_GIMBAL_GROUP, K::GroupBox, Zh(IDC_GIMBAL_GROUP), 155, 3, 80, 71, nullptr},
      {IDC_CAMERA_GROUP, K::GroupBox, Zh(IDC_CAMERA_GROUP), 9, 74, 134, 65, nullptr},
      {IDC_MENU_UP, K::PushButton, Zh(IDC_MENU_UP), 186, 89, 22, 14, kMenu},
      {IDC_MENU_DOWN, K::PushButton, Zh(IDC_MENU_DOWN), 186, 119, 22, 14, kMenu},
      {IDC_MENU_LEFT, K::PushButton, Zh(IDC_MENU_LEFT), 163, 104, 22, 14, kMenu},
      {IDC_MENU_RIGHT, K::PushButton, Zh(IDC_MENU_RIGHT), 209, 104, 22, 14, kMenu},
      {IDC_MENU_OK, K::PushButton, "OK", 186, 104, 22, 14, kMenu},
      {IDC_MENU_GROUP, K::GroupBox, Zh(IDC_MENU_GROUP), 146, 74, 88, 68, nullptr},
      {IDC_REFRESH_PORTS, K::PushButton, Zh(IDC_REFRESH_PORTS), 25, 12, 36, 14, kSerial},
      {IDC_SERIAL_GROUP, K::GroupBox, Zh(IDC_SERIAL_GROUP), 6, 3, 73, 72, nullptr},
      {IDC_SPEED_LABEL, K::TextCentre, Zh(IDC_SPEED_LABEL), 101, 26, 28, 8, kMode},
      {IDC_SPEED_LIST, K::DropCombo, "", 97, 37, 33, 96, kMode},
      {IDC_FOLLOW, K::PushButton, Zh(IDC_FOLLOW), 118, 53, 22, 14, kMode},
      {IDC_LOCK, K::PushButton, Zh(IDC_LOCK), 89, 53, 22, 14, kMode},
      {-1, K::TextRight, "V2.4.1", 207, 173, 24, 8, nullptr},
      {IDC_LANGUAGE, K::PushButton, Zh(IDC_LANGUAGE), 96, 12, 36, 14, kMode},
      {IDC_IRC, K::PushButton, "IRC", 73, 118, 26, 14, kCamera},
      {IDC_MENU, K::PushButton, Zh(IDC_MENU), 152, 84, 24, 14, kMenu},
      {IDC_DZOOM_OUT, K::PushButton, Zh(IDC_DZOOM_OUT), 103, 102, 34, 14, kCamera},
      // The two texts that differ from their pairs on purpose: the language button
      // switches them to the pairs' "漂移+" and "漂移-", as the original does.
      {IDC_DRIFT_PLUS, K::PushButton, "校漂+", 50, 148, 26, 14, kDrift},
      {IDC_DRIFT_MINUS, K::PushButton, "校漂-", 50, 163, 26, 14, kDrift},
      {IDC_DRIFT_VALUE, K::TextLeft, "", 104, 166, 31, 8, kDrift},
      {-1, K::GroupBox, "模式", 80, 3, 74, 72, nullptr},
      {IDC_DRIFT_SAVE, K::PushButton, Zh(IDC_DRIFT_SAVE), 9, 148, 41, 14, kDrift},
      {IDC_DRIFT_GROUP, K::GroupBox, Zh(IDC_DRIFT_GROUP), 8, 139, 147, 44, nullptr},
      {IDC_GYRO_CALIBRATE, K::PushButton, Zh(IDC_GYRO_CALIBRATE), 9, 163, 41, 14, kDrift},
      {-1, K::TextLeft, "www.norvane.com", 163, 159, 69, 8, nullptr},
      {-1, K::TextLeft, "Norvane科技有限公司", 161, 145, 70, 8, nullptr},
      {IDC_DRIFT_MODE, K::PushButton, Zh(IDC_DRIFT_MODE), 44, 240, 53, 14, kDebug},
      {IDC_DRIFT_DIR_SWITCH, K::PushButton, Zh(IDC_DRIFT_DIR_SWITCH), 97, 210, 51, 14, kDebug},
      {IDC_THRESHOLD_LABEL, K::TextLeft, Zh(IDC_THRESHOLD_LABEL), 99, 228, 52, 8, kDebug},
      {IDC_SET_THRESHOLD, K::PushButton, Zh(IDC_SET_THRESHOLD), 44, 225, 53, 14, kDebug},
      {IDC_THRESHOLD, K::EditCentre, "", 153, 227, 40, 12, kDebug},
      {IDC_THRESHOLD_HINT, K::TextLeft, Zh(IDC_THRESHOLD_HINT), 104, 242, 93, 8, kDebug},
      {IDC_DRIFT_DIR_QUERY, K::PushButton, Zh(IDC_DRIFT_DIR_QUERY), 44, 210, 53, 14, kDebug},
      {IDC_DRIFT_DIR, K::TextLeft, "", 152, 213, 54, 8, kDebug},
      {IDC_DEBUG_GROUP, K::GroupBox, Zh(IDC_DEBUG_GROUP), 43, 199, 170, 65, nullptr},
      {IDC_OTHER_GROUP, K::GroupBox, "其他", 35, 263, 184, 69, nullptr},
      {IDC_VERSION_SET, K::PushButton, "版本号设置", 48, 271, 50, 14, kOther},
      {IDC_VERSION_QUERY, K::PushButton, "版本号查询", 48, 285, 50, 14, kOther},
      {IDC_PARAM1_SET, K::PushButton, "参数一设置", 98, 271, 50, 14, kOther},
      {IDC_PARAM1_QUERY, K::PushButton, "参数一查询", 98, 285, 50, 14, kOther},
      {IDC_PARAM2_SET, K::PushButton, "参数二设置", 148, 271, 50, 14, kOther},
      {IDC_PARAM2_QUERY, K::PushButton, "参数二查询", 148, 285, 50, 14, kOther},
      {IDC_REPLY_KIND, K::TextLeft, "", 66, 302, 22, 8, kOther},
      {IDC_REPLY_TEXT, K::TextLeft, "", 100, 302, 95, 8, kOther},
      {IDC_PARAM, K::Edit, "", 78, 315, 89, 14, kOther},
      {IDC_DRIFT_POLLING, K::PushButton, "开启查询漂移值", 79, 148, 69, 14, kDrift},
  }};
  return layout;
}

const DialogLayout& AboutDialogTemplate() {
  // Only the button has an id, so the map built from this layout has the single key IDOK.
  static const DialogLayout layout{IDD_ABOUTBOX, "About", 170, 62, 9, {
      {-1, K::Icon, ":/res/icon128.png", 14, 14, 20, 20, nullptr},
      {-1, K::TextNoPrefix, "Gimbal Test，V1.0", 42, 14, 114, 8, nullptr},
      {-1, K::TextLeft, "Norvane gimbal control panel", 42, 26, 114, 8, nullptr},
      {IDOK, K::DefPushButton, "Sure", 113, 41, 50, 14, nullptr},
  }};
  return layout;
}

const DialogLayout& PassWordDialogTemplate() {
  // The prompt label has id -1, so the map holds just the edit field and the two buttons.
  static const DialogLayout layout{IDD_PASSWORD, "Norvane科技有限公司", 189, 87, 8, {
      {IDC_PASSWORD_OK, K::DefPushButton, "确定", 41, 66, 50, 14, nullptr},
      {IDC_PASSWORD_CANCEL, K::PushButton, "取消", 98, 66, 50, 14, nullptr},
      {IDC_PASSWORD, K::PasswordEdit, "", 55, 39, 88, 14, nullptr},
      {-1, K::TextCentre, "请输入密码：", 9, 22, 56, 8, nullptr},
  }};
  return layout;
}

// The returned pointers are owned by the dialog and end with it. DialogSize::Own leaves the size
// alone, for a dialog that sets its own.
std::map<int, QWidget*> ApplyTemplate(QDialog* dialog, const DialogLayout& layout, DialogSize size) {
  dialog->setWindowTitle(QString::fromUtf8(layout.caption));
  // Must come before BuildControls, which takes its dialog units from the dialog's font; set
  // afterwards, the text would change but the positions would not.
  dialog->setFont(DialogFont(layout.pointSize));
  auto controls = BuildControls(dialog, layout);
  if (size == DialogSize::Fixed) {
    // Measured from the same font as the controls, so frame and contents scale together. With base
    // units of 8 by 16 pixels, a layout of 241 by 341 becomes 241*8/4 = 482 by 341*16/8 = 682
    // pixels.
    const DialogUnits units(dialog->font());
    dialog->setFixedSize(units.X(layout.width), units.Y(layout.height));
  }
  return controls;
}

// Read as PNG and nothing else: a guessed format has Qt load every image plugin of the
// system before the first picture.
QPixmap PngImage(const QString& path) {
  QImageReader reader(path, "png");
  // Naming the format is not enough by itself: with detection left on, Qt may still try other
  // formats when the named one does not fit.
  reader.setAutoDetectImageFormat(false);
  // A missing or unreadable picture gives a null image and so a null pixmap; the label then stays
  // blank and nothing is reported.
  return QPixmap::fromImage(reader.read());
}

QFont DialogFont(int pointSize) {
  // Where this family is not installed Qt substitutes another, and the dialog units follow the
  // metrics of the font really used.
  QFont font(QStringLiteral("WenQuanYi Micro Hei"));
  font.setPointSize(pointSize);
  return font;
}

DialogUnits::DialogUnits(const QFont& font) {
  const QFontMetrics fm(font);
  // Average width of the 52 Latin letters, rounded, and the character height.
  const int width = fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  // Integer arithmetic for the average rounded to the nearest pixel: width / 26 is twice the
  // average of 52 letters, and adding 1 before halving rounds a half up. A width of 364 gives 14,
  // then 15 / 2 = 7; a width of 390 gives 15, then 16 / 2 = 8.
  m_baseX = (width / 26 + 1) / 2;
  m_baseY = fm.height();
}

QRect DialogUnits::ToPixels(int x, int y, int w, int h) const {
  // Converts the two edges and subtracts, instead of converting the width, so that controls which
  // touch in the template also touch on screen. With a horizontal base of 7, x = 9 and w = 22 give
  // edges 63/4 = 15 and 217/4 = 54, thus 39 pixels, where X(22) alone would give 38.
  const int left = X(x), top = Y(y);
  return QRect(left, top, X(x + w) - left, Y(y + h) - top);
}

std::map<int, QWidget*> BuildControls(QWidget* parent, const DialogLayout& layout) {
  // Read once, here: a later change of the parent's font does not move controls already built.
  const DialogUnits units(parent->font());
  std::map<int, QWidget*> byId;
  std::vector<QWidget*> groups;
  // Each row becomes a direct child of parent. The switch picks the widget and may adjust rect;
  // geometry, object name and map entry are then set in one place for all kinds.
  for (const ControlRow& c : layout.controls) {
    const QString text = QString::fromUtf8(c.text);
    QRect rect = units.ToPixels(c.x, c.y, c.w, c.h);
    QWidget* w = nullptr;
    switch (c.kind) {
      case K::PushButton:
      case K::DefPushButton: {
        auto* b = new QPushButton(text, parent);
        b->setAutoDefault(true);  // Enter on a focused button clicks that button
        // The default button is the one Enter presses while no other auto-default button has the
        // focus.
        b->setDefault(c.kind == K::DefPushButton);
        w = b;
        break;
      }
      case K::TextLeft:
      case K::TextNoPrefix:
      case K::TextCentre:
      case K::TextRight: {
        auto* l = new QLabel(text, parent);
        // Without this QLabel guesses, and a text that looks like markup would be rendered as rich
        // text.
        l->setTextFormat(Qt::PlainText);
        // TextLeft and TextNoPrefix both end up left-aligned. AlignTop replaces QLabel's vertical
        // centring, so the text starts at the row's y.
        l->setAlignment((c.kind == K::TextCentre ? Qt::AlignHCenter : c.kind == K::TextRight ? Qt::AlignRight : Qt::AlignLeft) |
                        Qt::AlignTop);
        w = l;
        break;
      }
      case K::GroupBox:
        w = new QGroupBox(text, parent);
        // Kept for the pass after the loop, because a group box may come later in the table than
        // its controls: the gimbal buttons precede their frame, which would otherwise lie on top
        // of them.
        groups.push_back(w);
        break;
      case K::DropList:
      case K::DropCombo: {
        auto* cb = new QComboBox(parent);
        // DropList allows only a choice from the list, while DropCombo also takes typed text. A
        // row's height counts the opened list, 77 units for the baud rates for example, so the
        // closed field is cut to at most 14 units below.
        cb->setEditable(c.kind == K::DropCombo);
        // Enter in an editable box must not add the typed text to the list as a new item.
        cb->setInsertPolicy(QComboBox::NoInsert);
        if (cb->isEditable()) {
          // What the operator types is taken as typed: no inline completion. And typing
          // is no choice from the list: Qt would pick the item that matches the typed
          // text, and report it as chosen, on Enter and whenever the field loses focus.
          cb->setCompleter(nullptr);
          // A null slot removes whatever connects this signal to the combo box and leaves other
          // receivers alone. It has to follow setEditable, which creates the line edit and its
          // connections; giving the box a new line edit later would bring them back.
          QObject::disconnect(cb->lineEdit(), SIGNAL(editingFinished()), cb, nullptr);
          QObject::disconnect(cb->lineEdit(), SIGNAL(returnPressed()), cb, nullptr);
        }
        // The template's height includes the dropped-down list.
        rect.setHeight(std::min(rect.height(), units.Y(14)));
        w = cb;
        break;
      }
      case K::Edit:
      case K::EditCentre:
      case K::PasswordEdit: {
        auto* e = new QLineEdit(text, parent);
        if (c.kind == K::EditCentre) e->setAlignment(Qt::AlignCenter);
        if (c.kind == K::PasswordEdit) e->setEchoMode(QLineEdit::Password);
        w = e;
        break;
      }
      case K::Bitmap: {
        auto* l = new QLabel(parent);
        l->setPixmap(PngImage(text));
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        // expandedTo takes the larger value in each direction, so the label never falls below 16
        // by 16 pixels. The port lamp's 9 by 9 units are 14 by 14 pixels with a base of 6 by 13,
        // and grow to 16 by 16.
        rect.setSize(rect.size().expandedTo(QSize(16, 16)));  // a bitmap static sizes itself to its image
        w = l;
        break;
      }
      case K::Icon: {
        auto* l = new QLabel(parent);
        // Unlike a bitmap, which is shown at its own size, an icon is scaled down to fit the
        // rectangle; QIcon does not enlarge a smaller picture.
        l->setPixmap(QIcon(PngImage(text)).pixmap(rect.size()));
        w = l;
        break;
      }
    }
    // Every ControlKind has a case above, so w is set here. A new kind needs its own case, or this
    // line would dereference null. Positions are absolute, with no Qt layout to move the controls
    // when the dialog is resized.
    w->setGeometry(rect);
    // A control of id -1 still exists as a child of parent but cannot be looked up. If two rows
    // shared an id, the map would keep the later one.
    if (c.id != -1) {
      w->setObjectName(QString::number(c.id));
      byId[c.id] = w;
    }
  }
  // Group boxes are frames drawn behind their controls; they never take a click.
  for (QWidget* g : groups) {
    g->lower();
    g->setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  return byId;
}
