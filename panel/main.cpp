#include "EndOnSignal.h"
#include "Prompter.h"
#include "ZELKApp.h"

#include <QApplication>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  EndOnSignal endOnSignal;
  QtPrompter prompter;
  theApp.InitInstance(prompter);
  return 0;
}
