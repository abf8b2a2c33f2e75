/*
 * Gathers what one focal paper's run was asked and what it read into a Provenance, then writes it
 * as JSON through the job's output set. The driver calls this once the tables are finished and
 * before it commits that output, so a failed status here drops the focal paper instead of
 * committing it.
 */
#include "prep/run/describe.h"

#include "base/cp437.h"
#include "prep/write/output.h"
#include "prep/write/provenance.h"

namespace kebo::prep {
namespace {

// Gives the bare JSON words, without the quotes JsonString is there to add.
std::string Flag(bool b) { return b ? "true" : "false"; }

}  // namespace

Status WriteDescription(const PrepConfig& config, FocalJob& job, const std::string& named,
                        const std::vector<ListedInput>& files) {
  Provenance p;
  p.version = KEBO_VERSION;
  p.named = named;
  // A link list has no focal record: the name falls back to the first spelling, and the year is
  // the front of the focal_time option ("2012-05-03" gives "2012", empty stays empty).
  if (job.link_list()) {
    const std::shared_ptr<const Works> works = job.works();
    if (p.named.empty() && works && !works->core.empty()) p.named = Cp437ToUtf8(works->core[0]);
    p.year = config.focal_time.substr(0, 4);
    p.date = config.focal_time;
  } else {
    const FocalRecord& f = job.focal();
    p.key = Cp437ToUtf8(f.key);
    p.doi = Cp437ToUtf8(f.doi);
    p.year = f.year;
    p.date = f.date;
  }
  p.window = job.window();
  p.bounds = job.bounds();
  auto& o = p.options;
  o.emplace_back("exact", Flag(config.exact));
  o.emplace_back("all_records", Flag(config.all_records));
  o.emplace_back("focal_file", JsonStringOrNull(config.focal_file));
  o.emplace_back("focal_list", JsonStringOrNull(config.focal_list));
  o.emplace_back("links", JsonStringOrNull(config.links));
  if (!config.links.empty()) {
    o.emplace_back("key_column", JsonString(config.key_column));
    o.emplace_back("ref_column", JsonString(config.ref_column));
    o.emplace_back("core", JsonString(config.core_file));
    o.emplace_back("refs", JsonString(config.refs_file));
    o.emplace_back("time_column", JsonStringOrNull(config.time_column));
    o.emplace_back("focal_time", JsonStringOrNull(config.focal_time));
  }
  for (const ListedInput& f : files) {
    p.inputs.push_back(ProvenanceInput{f.path, KindName(f.kind), f.size, f.mtime_ns});
  }
  TextWriter out(job.output().TakeFile(OutputSet::kProvenance));
  Status s = out.Append(ProvenanceJson(p));
  // Finish runs only after a successful append, so the first failure is the one reported.
  if (s.ok()) s = out.Finish();
  if (!s.ok()) {
    ErrorRecord e;
    e.description =
        "cannot write " + job.output().final_path(OutputSet::kProvenance) + ": " + ProblemReason(s);
    return Status(std::move(e));
  }
  return Status::OK();
}

}  // namespace kebo::prep
