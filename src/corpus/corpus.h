// kebo-corpus's run: read the graph (a link list with its papers, OpenAlex works, or a graph
// file), count every focal paper, write the CSV.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "corpus/compute.h"
#include "corpus/load.h"

namespace kebo::corpus {

struct CorpusConfig {
  LinkListOptions links;           // links.links "" : no link list
  std::vector<std::string> works;  // OpenAlex inputs
  std::string graph;               // a graph file to read instead
  std::string save_graph;          // a graph file to write
  std::string out;                 // the CSV ("" : none, with save_graph)
  bool force = false;
  std::string focal_list;
  WindowRule window;
  std::vector<uint32_t> thresholds;
  uint32_t part = 0, parts = 0;  // --part K/N; 0: all
  unsigned threads = 0;          // 0: the processors available
  bool quiet = false, verbose = false, terminal = false;
  const std::atomic<bool>* stop = nullptr;
};

// Exit code: 0 done; 1 an input or output problem, nothing written (or, with a focal list,
// some listed paper not in the graph); 2 a usage error found in the inputs (a column missing).
int RunCorpus(const CorpusConfig& config, std::FILE* err);

}  // namespace kebo::corpus
