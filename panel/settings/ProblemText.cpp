/*
 * Turns settings problems into sentences for the operator, from the bare reason up to a filtered,
 * capped list that is also written to stderr.
 */
#include "ProblemText.h"

#include "Texts.h"

#include <cstdio>

namespace settings {

QString ReasonText(const Problem& p, bool english) {
  const QString reason = p.reason.In(english);
  // QString::arg warns when the text has no place for it, so the detail goes in only where %1
  // stands.
  return reason.contains(QLatin1String("%1")) ? reason.arg(QString::fromStdString(p.detail)) : reason;
}

QString ProblemText(const Problem& p, const QString& path, bool english) {
  const QString reason = ReasonText(p, english);
  if (p.line == 0) return texts::kSettingsFileProblem.In(english).arg(path, reason);
  const StateText& form = p.wholeSection ? texts::kSettingsBadSection : texts::kSettingsBadLine;
  return form.In(english).arg(path).arg(p.line).arg(reason);
}

QStringList ProblemLines(const std::vector<Problem>& problems, const QString& path, bool english,
                         const std::function<bool(const Problem&)>& which) {
  QStringList lines;
  int more = 0;
  for (const Problem& p : problems) {
    if (which && !which(p)) continue;
    if (lines.size() < kProblemsShown)
      lines << ProblemText(p, path, english);
    else
      ++more;
  }
  // Eight matching problems give five lines and a sixth that counts the other 3.
  if (more > 0) lines << texts::kSettingsMoreProblems.In(english).arg(more);
  return lines;
}

QString SayProblems(const Values& values, const QString& path, bool english) {
  // Parse records sections as SectionKey makes them, so the name must be written in that form
  // here.
  const QStringList problems =
      ProblemLines(values.Problems(), path, english, [](const Problem& p) { return p.section != "[accesscode]"; });
  for (const QString& p : problems) std::fprintf(stderr, "ZELK: %s\n", qPrintable(p));
  return problems.join(QLatin1Char('\n'));
}

}  // namespace settings
