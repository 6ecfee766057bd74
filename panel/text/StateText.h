// A text in both languages; the one for the current language is picked when it is set.
// Plain C++ to declare: tables of texts need no Qt, only the code that shows them.
#pragma once

class QString;

struct StateText {
  const char* chinese;
  const char* english;
  QString In(bool english) const;
};
