// Console output shared by every thread of the process: each message goes out whole.
//
// Four threads print to the same console (and so to the same journal). A message built with
// several stream insertions could be cut by another thread's text; these functions take the
// whole text at once and write it, with its line feed, under one lock in one stream call.
#pragma once

#include <string>

// `line` and a line feed on standard output, flushed.
void PrintLine(const std::string& line);
// `line` and a line feed on standard error.
void PrintErrorLine(const std::string& line);
// `line` and a line feed on the standard log stream (standard error, buffered).
void PrintLogLine(const std::string& line);
// `text` exactly as it stands, for the few messages that carry their own line ends or none.
void PrintText(const std::string& text);
void PrintErrorText(const std::string& text);
// "`what`: <the text of errno>" on standard error, as perror writes it, in one piece.
void PrintSystemError(const std::string& what);
