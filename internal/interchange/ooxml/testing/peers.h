#pragma once
// The office test peers: Python scripts under /usr/bin/python3 (which sees
// Debian's python3-docx, python3-openpyxl and python3-lxml), the npm
// producers run with node, and LibreOffice converting files in one batch per
// call with a profile of the calling test's own.

#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/testing/temp_dir.h"

namespace zz::interchange::ooxml::testing {

// The tests' temporary folder (removed with the object).
using ScratchDir = base::testing::TempDir;

void WriteFile(const std::filesystem::path& p, std::string_view data);
std::string ReadFile(const std::filesystem::path& p);

// Runs a Python script with arguments; its standard output and error on exit
// code 0, otherwise an error holding them.
Result<std::string> RunPython(const std::string& script, const std::vector<std::string>& args = {});
// Runs a node script that may require the producers (docx, exceljs, pptxgenjs).
Result<std::string> RunProducer(const std::string& script, const std::vector<std::string>& args = {});
// Converts every file with one LibreOffice start into outDir, e.g. to "pdf",
// "txt:Text (encoded):UTF8", "odt" or "docx". The profile lives in a folder
// of this call; no two calls share one.
Result<> ConvertWithLibreOffice(const std::vector<std::filesystem::path>& files, const std::string& to,
                                const std::filesystem::path& outDir);
// Runs pdftotext on a PDF (layout off); each page ends in a form feed.
Result<std::string> PdfText(const std::filesystem::path& pdf);

}  // namespace zz::interchange::ooxml::testing
