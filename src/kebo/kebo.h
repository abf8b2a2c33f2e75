// The main procedure: the run from the label entry to the final wait, as numbered statements.
#pragma once

namespace kebo {

void KEBO();

}  // namespace kebo
