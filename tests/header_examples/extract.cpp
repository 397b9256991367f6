// Writes a translation unit that compiles the usage examples of one header.
//
//   header_example_extract <source-root> <header> <givens> <out.cpp>
//
// An example is a run of comment lines indented by three spaces or more
// ("//   auto x = ...;") after an empty comment line, in the comment that
// opens the header, before `#pragma once`. Each run becomes the body of a coroutine, so `co_await`
// reads as it does in an application, inside a namespace that sees the
// header's own namespaces and what `<givens>` declares in `header_example`:
// the names an example takes as given (an invoker, a path, a key). `#line`
// points every diagnostic at the header's own line.
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Example {
  int first_line = 0;
  std::vector<std::string> lines;
};

std::vector<Example> examples_of(const std::vector<std::string>& lines) {
  std::vector<Example> examples;
  bool open = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.rfind("#pragma once", 0) == 0)
      break;
    // A run opens after an empty comment line: an indented line right
    // under text continues a list item.
    if (line.rfind("//   ", 0) == 0 && (open || i == 0 || lines[i - 1] == "//")) {
      if (!open)
        examples.push_back(Example{static_cast<int>(i + 1), {}});
      examples.back().lines.push_back(line.substr(5));
      open = true;
    } else {
      open = false;
    }
  }
  return examples;
}

// The change in brace depth over one line, outside comments and literals.
int brace_change(const std::string& line, bool& in_block_comment) {
  int change = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (in_block_comment) {
      if (line.compare(i, 2, "*/") == 0) {
        in_block_comment = false;
        ++i;
      }
    } else if (line.compare(i, 2, "//") == 0) {
      break;
    } else if (line.compare(i, 2, "/*") == 0) {
      in_block_comment = true;
      ++i;
    } else if (line[i] == '"' || line[i] == '\'') {
      const char quote = line[i];
      for (++i; i < line.size() && line[i] != quote; ++i) {
        if (line[i] == '\\')
          ++i;
      }
    } else if (line[i] == '{') {
      ++change;
    } else if (line[i] == '}') {
      --change;
    }
  }
  return change;
}

// The namespaces the header opens at the left margin, nested ones by their
// full name.
std::set<std::string> namespaces_of(const std::vector<std::string>& lines) {
  const std::string opening = "namespace ";
  const std::string name_chars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_:";
  std::set<std::string> names;
  std::vector<std::pair<std::string, int>> open;  // name, depth inside it
  int depth = 0;
  bool in_block_comment = false;
  for (const std::string& line : lines) {
    const bool comment = in_block_comment;
    if (!comment && line.rfind(opening, 0) == 0 && line.size() > opening.size() + 2 &&
        line.compare(line.size() - 2, 2, " {") == 0) {
      const std::string name = line.substr(opening.size(), line.size() - opening.size() - 2);
      if (name.find_first_not_of(name_chars) == std::string::npos) {
        open.emplace_back(open.empty() ? name : open.back().first + "::" + name, depth + 1);
        names.insert(open.back().first);
      }
    }
    depth += brace_change(line, in_block_comment);
    while (!open.empty() && depth < open.back().second)
      open.pop_back();
  }
  return names;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: header_example_extract <source-root> <header> <givens> <out.cpp>\n";
    return 2;
  }
  const std::string root = argv[1];
  const std::string header = argv[2];
  std::ifstream in(root + "/" + header);
  if (!in) {
    std::cerr << "cannot read " << header << "\n";
    return 1;
  }
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);

  std::ostringstream out;
  out << "#include \"" << header << "\"\n"
      << "#include \"tests/header_examples/prelude.hpp\"\n"
      << "#include \"" << argv[3] << "\"\n\n"
      << "namespace header_example {\n";
  for (const std::string& name : namespaces_of(lines))
    out << "using namespace " << name << ";\n";
  int index = 0;
  for (const Example& example : examples_of(lines)) {
    out << "\nboost::asio::awaitable<void> example_" << index++ << "() {\n"
        << "#line " << example.first_line << " \"" << header << "\"\n";
    for (const std::string& line : example.lines)
      out << line << "\n";
    out << "  co_return;\n}\n";
  }
  out << "\n}  // namespace header_example\n";
  std::ofstream(argv[4]) << out.str();
  return 0;
}
