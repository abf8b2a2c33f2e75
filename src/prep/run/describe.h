// prep.json for one focal paper's directory (prep/write/provenance.h), from the run's options,
// the focal paper's job and the inputs read.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "prep/read/input_files.h"
#include "prep/run/job.h"
#include "prep/run/prep.h"

namespace kebo::prep {

// Writes prep.json into the job's output set (its temporary file, renamed with the tables).
// `named` is the focal paper as the user named it. A failed status names the file.
Status WriteDescription(const PrepConfig& config, FocalJob& job, const std::string& named,
                        const std::vector<ListedInput>& files);

}  // namespace kebo::prep
