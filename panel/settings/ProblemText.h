// Settings problems as the operator reads them: file and line, why, in the window's
// language; a few at the most, then how many more.
#pragma once

#include "Settings.h"

#include <QString>
#include <QStringList>
#include <functional>

namespace settings {

constexpr int kProblemsShown = 5;

// Why, with the detail in it.
QString ReasonText(const Problem& p, bool english);
QString ProblemText(const Problem& p, const QString& path, bool english);

// The problems that `which` takes (all when unset), the first kProblemsShown of them
// and a line that says how many more there are.
QStringList ProblemLines(const std::vector<Problem>& problems, const QString& path, bool english,
                         const std::function<bool(const Problem&)>& which = {});

// The problems to say at start (those of the access code are said when it is used),
// written to stderr too; empty when there are none.
QString SayProblems(const Values& values, const QString& path, bool english);

}  // namespace settings
