// Records as station-results prints them: a table for people, CSV and JSON lines for programs.
#pragma once

#include <ostream>
#include <string>

#include "ResultRecord.h"

namespace stationresultscli {

// The header line of the table, and one record as a line of it.
std::string TableHeader();
std::string TableRow(const stationresults::Record& record);

// The flags as letters: H hands or not wholly inside, X Y Z W an empty value, L no lidar, S no
// scales; "-" for none.
std::string FlagLetters(const stationresults::ErrorFlags& flags);

// One field of CSV (RFC 4180): quoted when it holds a comma, a quote or a line end.
std::string CsvField(const std::string& text);
std::string CsvHeader();
std::string CsvRow(const stationresults::Record& record);

// "NAME: value" per member, for show.
void WriteMembers(std::ostream& out, const stationresults::Record& record);

}  // namespace stationresultscli
