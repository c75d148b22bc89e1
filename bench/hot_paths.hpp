#pragma once
// The hot paths measured with Google Benchmark (hot_paths.cpp): print_text
// through the renderer on plain and on control-heavy text, and read_line on
// a full receive queue. Registered here, run by the bench's main.

namespace bench {

void register_hot_paths();

} // namespace bench
