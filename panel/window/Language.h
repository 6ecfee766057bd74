// The language button's switch of every fixed text of the window (FixedTextPairs).
#pragma once

#include <map>

class QWidget;

void ShowFixedTexts(QWidget& window, const std::map<int, QWidget*>& controls, bool english);
