// OpenAlex-shaped works: the citing records with their citations resolved to work IDs, and
// works that cite nothing of the focal paper's world, as JSON objects with the usual bulk of a
// work (authorships, locations, concepts, the abstract's inverted index ...).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "records.h"
#include "world.h"

namespace kebo::gen {

std::string OpenAlexUrl(uint64_t id);  // "https://openalex.org/W" + digits

// The referenced_works of citing record i: its citations that resolve, in order, each once,
// now and then with an ID that is a prefix of a world ID or has one as its prefix.
void CitingWorkRefs(const World& world, uint64_t i, std::vector<uint64_t>* ids);
// The referenced_works of irrelevant work k: works of the pool and such prefix IDs only; a
// third of them have none.
void IrrelevantWorkRefs(const World& world, uint64_t k, std::vector<uint64_t>* ids);

// One work object on one line (no line end). `version` tells copies of a work apart (a later
// snapshot's counts); `with_id` false leaves out "id" (a malformed work).
std::string CitingWorkJson(const World& world, uint64_t i, const Bulk& bulk, int version);
std::string IrrelevantWorkJson(const World& world, uint64_t k, const Bulk& bulk);
std::string FocalWorkJson(const World& world, const Bulk& bulk);
std::string KeylessWorkJson(const World& world, uint64_t extra, const Bulk& bulk);

// An API page holding `works` (each one object).
std::string ApiPage(const std::vector<std::string>& works, uint64_t count, int page, int per_page);
// Indents JSON as a pretty-printer does (two blanks a level).
std::string Pretty(const std::string& json);

}  // namespace kebo::gen
