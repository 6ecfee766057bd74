// The language button's switch of every fixed text of the window (FixedTextPairs).
#pragma once

#include "StateText.h"

#include <initializer_list>
#include <map>

class QLabel;
class QWidget;

void ShowFixedTexts(QWidget& window, const std::map<int, QWidget*>& controls, bool english);
// A label showing one of these texts in the other language shows it in this one.
void SwitchShownText(QLabel& label, std::initializer_list<const StateText*> texts, bool english);
