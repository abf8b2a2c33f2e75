/*
 * Words a run's results as report lines: some functions send them to a Reporter, others return one
 * line for the caller to place. ReportProblems hands its lists to ReportNotes, which ends them
 * with a count of what is left. CountsLine and WarnAboutCounts read the totals a FocalJob holds,
 * so they make sense only once its writing read has counted the kept records. Nothing is kept
 * between calls.
 */
#include "prep/run/job_report.h"

#include <sys/resource.h>

#include <cstdio>

namespace kebo::prep {

std::string Plural(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

void ReportNotes(Reporter& report, const std::vector<std::string>& notes, uint64_t count,
                 const char* what, bool warn) {
  for (const std::string& n : notes) {
    if (warn) {
      report.Warning(n);
    } else {
      report.Info("  " + n);
    }
  }
  // `count` is the full number met, while `notes` may hold fewer. The test also keeps the unsigned
  // difference from wrapping: 3 notes of 10 problems end in "and 7 more problems".
  if (count > notes.size()) {
    const std::string more = "  ... and " + std::to_string(count - notes.size()) + " more " + what +
                             " (--verbose lists them all)";
    if (warn) {
      // Drops the two blanks of indent, which only the Info lines carry.
      report.Warning(more.substr(2));
    } else {
      report.Info(more);
    }
  }
}

void ReportFiles(Reporter& report, const std::vector<ListedInput>& files, uint64_t total_bytes,
                 uint64_t records) {
  report.Info("read " + Plural(files.size(), "file", "files") + ", " + HumanBytes(total_bytes) +
              ", " + Plural(records, "record", "records"));
  for (const ListedInput& f : files) {
    report.Info("  " + f.path + " (" + KindName(f.kind) +
                "): " + Plural(f.records, "record", "records"));
  }
}

void ReportProblems(Reporter& report, uint64_t warnings, const std::vector<std::string>& notes,
                    uint64_t duplicates, const std::vector<std::string>& duplicate_notes) {
  if (warnings > 0) {
    report.Warning(Plural(warnings, "problem", "problems") + " met while reading:");
    ReportNotes(report, notes, warnings, "problems", true);
  }
  if (duplicates > 0) {
    report.Info(Plural(duplicates, "duplicate", "duplicates") +
                " left out (a record key met before; the first record stays):");
    ReportNotes(report, duplicate_notes, duplicates, "duplicates", false);
  }
}

// With NB 2, NF 6, NR0 2 and NB5 1, DI is (6 - 2) / 10 = 0.4, DI* is 6 / 10 = 0.6 and DI5 is (6 -
// 1) / (1 + 6 + 2) = 0.555556.
std::string CountsLine(const FocalJob& job) {
  const double all = static_cast<double>(job.nb() + job.nf() + job.nr0());
  // Gives 0 when no record counts, where 0 / 0 would print as nan.
  const auto ratio = [](double num, double den) { return den == 0 ? 0.0 : num / den; };
  char line[256];
  // The differences are taken between doubles because the counts are unsigned: NB above NF must
  // give a negative DI, not a wrapped number.
  std::snprintf(
      line, sizeof line,
      "kebo will count NB %llu, NF %llu, NR0 %llu, NB5 %llu: DI %.6f, DI* %.6f, DI5 %.6f",
      static_cast<unsigned long long>(job.nb()), static_cast<unsigned long long>(job.nf()),
      static_cast<unsigned long long>(job.nr0()), static_cast<unsigned long long>(job.nb5()),
      ratio(static_cast<double>(job.nf()) - static_cast<double>(job.nb()), all),
      ratio(static_cast<double>(job.nf()), all),
      ratio(static_cast<double>(job.nf()) - static_cast<double>(job.nb5()),
            static_cast<double>(job.nb5() + job.nf() + job.nr0())));
  return line;
}

void WarnAboutCounts(Reporter& report, const FocalJob& job, std::string_view prefix,
                     const std::string& refs_file) {
  const std::string p(prefix);
  if (job.cr_works() == 0) {
    report.Warning(p + (job.link_list()
                            ? "the references file " + refs_file +
                                  " holds no references: fp_cr.dbf is empty, so no record "
                                  "counts in NB or NR0"
                            : "the focal paper's record lists no references: fp_cr.dbf is "
                              "empty, so no record counts in NB or NR0; use an export of the "
                              "focal paper that holds its cited references (--focal-file)"));
  }
  if (job.nb() + job.nf() == 0) {
    report.Warning(
        p +
        "NB and NF are 0: no kept record cites the focal paper (none is found in fp_core.dbf). "
        "The inputs probably lack the papers that cite the focal paper: export them too "
        "(or check that fp_core.dbf spells it as they do)");
  }
  // The last two conditions hold this warning back when one of the two above has already named the
  // cause.
  if (job.nr0() == 0 && job.nb() + job.nf() > 0 && job.cr_works() > 0) {
    report.Warning(
        p +
        "NR0 is 0: no kept record cites the focal paper's references without citing the focal "
        "paper itself, which pushes DI towards 1. The inputs probably hold only the papers that "
        "cite the focal paper: add the papers that cite its references");
  }
  // True for more than half: 51 cut references of 100 warn, 50 do not.
  if (job.refs() > 0 && job.long_refs() * 2 > job.refs()) {
    report.Warning(p + std::to_string(job.long_refs()) + " of " + std::to_string(job.refs()) +
                   " references are longer than 254 characters and were cut; are these really "
                   "the cited references (CR) of the records?");
  }
}

std::string ReadTimeLine(std::string_view what, std::chrono::steady_clock::time_point start) {
  // Zeroed first, so a failed getrusage prints 0 MB. ru_maxrss is the peak of the whole process,
  // not of this read alone, and is taken in units of 1024 bytes: 100000 prints as 102.4 MB.
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  char line[200];
  std::snprintf(line, sizeof line, "%.*s: %.3f s (peak memory so far %.1f MB)",
                static_cast<int>(what.size()), what.data(),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                static_cast<double>(usage.ru_maxrss) * 1024 / 1e6);
  return line;
}

}  // namespace kebo::prep
