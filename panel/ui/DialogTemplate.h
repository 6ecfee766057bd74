// Dialog templates as data: one row per control, positions in dialog units. The
// widgets are built from the rows; dialog units become pixels from the dialog
// font's metrics as the Windows dialog manager computes them.
#pragma once

class QDialog;

#include <QFont>
#include <QPixmap>
#include <QRect>
#include <QString>
#include <map>
#include <vector>

class QWidget;

enum class ControlKind {
  PushButton, DefPushButton, TextLeft, TextCentre, TextRight, TextNoPrefix, GroupBox,
  DropList, DropCombo, Edit, EditCentre, PasswordEdit, Bitmap, Icon,
};

struct ControlRow {
  int id;              // -1: no id, no object name
  ControlKind kind;
  const char* text;    // UTF-8
  int x, y, w, h;      // dialog units
  const char* group;   // text of the enclosing group box, or nullptr
};

struct DialogLayout {
  int id;
  const char* caption;
  int width, height;   // dialog units
  int pointSize;
  std::vector<ControlRow> controls;
};

const DialogLayout& MainDialogTemplate();      // 102
const DialogLayout& AboutDialogTemplate();     // 100
const DialogLayout& PassWordDialogTemplate();  // 149

// The UI font of every dialog: a CJK-capable sans at the template's point size.
QFont DialogFont(int pointSize);
// One of our own PNG images (a resource path).
QPixmap PngImage(const QString& path);

class DialogUnits {
 public:
  explicit DialogUnits(const QFont& font);
  int X(int dlu) const { return dlu * m_baseX / 4; }
  int Y(int dlu) const { return dlu * m_baseY / 8; }
  QRect ToPixels(int x, int y, int w, int h) const;

 private:
  int m_baseX;
  int m_baseY;
};

// Gives the dialog the template's caption and font and builds its controls; a fixed
// dialog also takes the template's size. Returns the controls by id, as BuildControls.
enum class DialogSize { Fixed, Own };
std::map<int, QWidget*> ApplyTemplate(QDialog* dialog, const DialogLayout& layout, DialogSize size);

// Builds the controls as children of parent, in template order (which is the tab
// order). Returns the widgets by id; controls of id -1 are not in the map.
std::map<int, QWidget*> BuildControls(QWidget* parent, const DialogLayout& layout);
