// catadb lsp: a language server for the headers of C sources and headers,
// spoken over two descriptors (JSON-RPC 2.0 with Content-Length framing, as
// editors speak it). Used by the command table; needs the scan's check and,
// where it can open one, the catalog.
#pragma once

#include <string>

namespace catadb {

// Serves one client on in and out until it sends exit or in is closed: the
// catalog target is opened to read when a request needs it (again after a
// failure); without it diagnostics and keyword completion still work. Only
// protocol messages go to out; what the server has to say goes to standard
// error. Returns the exit status: 0 after shutdown, 1 when exit (or the end
// of the input) came without it, or the output could not be written. With
// requireheader a text without a header has one diagnostic, error 100 at 1:1.
int dolsp(const std::string& target, int in, int out, bool requireheader = false);

}  // namespace catadb
