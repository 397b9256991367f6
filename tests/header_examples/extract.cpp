// Writes one translation unit that compiles the usage examples of a set of
// headers (the public headers of one folder), so the build pays for the
// library's includes once per folder rather than once per header.
//
//   header_example_extract <source-root> <out.cpp> <header>...
//
// The rule for what is an example: a run of comment lines indented by three
// spaces or more ("//   auto x = ...;") after an empty comment line, in the
// comment that opens the header, before `#pragma once`, is code and must
// compile. A block that is not code (a list, a wire form, an identifier's
// shape) is indented by two spaces and is left alone.
//
// Each run becomes the body of a coroutine, so `co_await` reads as it does
// in an application; a run that opens with a declaration (`template`, `enum`,
// `struct`, `class`, `namespace`, `extern`) is declared in the header's
// namespace instead, ahead of its coroutines, and one that holds a line
// opening with `template <>` (a specialization) or `template class` (an
// explicit instantiation) at global scope, where C++ allows it. A header's examples live in a
// namespace of their own that sees the header's namespaces and what its givens file
// (tests/header_examples/givens/<header>) declares: the names an example
// takes as given (an invoker, a path, a key). A givens file's `#include`
// lines are hoisted to the top of the unit; the rest is declared inside the
// header's namespace. `#line` points every diagnostic at the header's own
// line or the givens file's.
//
// A Markdown document (README.md) is checked as a reader copies its ```cpp
// blocks, with none of the above taken for granted:
//
//   header_example_extract <source-root> <out.cpp> --files <count> README.md
//
// A block that opens with `#include` is a whole file: it is written alone, as
// <out>_file_<i>.cpp, with no prelude and nothing given. Any other block is
// statements for the body of a coroutine of the reader's: it may hold no
// `#include`, and it sees only what its document's givens file
// (tests/header_examples/documents/<name>.hpp, README.hpp) declares, the
// names the text around it says where to find. <count> is the number of
// whole-file blocks the build expects; another number fails.
#include <cctype>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string kGivensDir = "tests/header_examples/givens/";
const std::string kDocumentGivensDir = "tests/header_examples/documents/";

bool is_document(const std::string& path) {
  return path.size() > 3 && path.compare(path.size() - 3, 3, ".md") == 0;
}

// README.md -> tests/header_examples/documents/README.hpp
std::string givens_path(const std::string& header) {
  if (!is_document(header))
    return kGivensDir + header;
  return kDocumentGivensDir + header.substr(0, header.size() - 3) + ".hpp";
}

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

// A document's ```cpp blocks, as they stand.
std::vector<Example> document_examples_of(const std::vector<std::string>& lines) {
  std::vector<Example> examples;
  bool open = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (!open) {
      if (line == "```cpp") {
        examples.push_back(Example{static_cast<int>(i + 2), {}});
        open = true;
      }
    } else if (line.rfind("```", 0) == 0) {
      open = false;
    } else {
      examples.back().lines.push_back(line);
    }
  }
  return examples;
}

bool is_include(const std::string& line) {
  return line.rfind("#include", 0) == 0;
}

bool is_whole_file(const Example& example) {
  return !example.lines.empty() && is_include(example.lines.front());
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

bool read_lines(const std::string& path, std::vector<std::string>& lines) {
  std::ifstream in(path);
  if (!in) {
    std::cerr << "cannot read " << path << "\n";
    return false;
  }
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return true;
}

struct Givens {
  std::vector<std::string> includes;
  std::vector<std::string> body;
  int body_line = 1;
};

Givens split_givens(const std::vector<std::string>& lines) {
  Givens givens;
  std::size_t i = 0;
  for (; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.rfind("#include", 0) == 0)
      givens.includes.push_back(line);
    else if (!line.empty() && line.rfind("#pragma once", 0) != 0 && line.rfind("//", 0) != 0)
      break;
  }
  givens.body_line = static_cast<int>(i + 1);
  givens.body.assign(lines.begin() + static_cast<std::ptrdiff_t>(i), lines.end());
  return givens;
}

enum class Scope { kCoroutine, kNamespace, kGlobal };

Scope scope_of(const Example& example) {
  for (const std::string& line : example.lines) {
    if (line.rfind("template <>", 0) == 0 || line.rfind("template class ", 0) == 0)
      return Scope::kGlobal;
  }
  for (const std::string& line : example.lines) {
    if (line.empty() || line.rfind("//", 0) == 0)
      continue;
    for (const char* keyword :
         {"template ", "enum ", "struct ", "class ", "namespace ", "extern "}) {
      if (line.rfind(keyword, 0) == 0)
        return Scope::kNamespace;
    }
    return Scope::kCoroutine;
  }
  return Scope::kCoroutine;
}

// "morv_core/ascii.hpp" -> "morv_core__ascii_hpp": unique whatever the
// files a unit holds.
std::string unit_name(const std::string& header) {
  std::string name;
  for (const char c : header) {
    if (c == '/')
      name += "__";
    else
      name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  }
  return name;
}

// One header's examples, in the namespace `unit`.
void write_examples(std::ostream& out, const std::string& header, const std::string& unit,
                    const std::vector<std::string>& lines, const std::vector<Example>& examples,
                    const Givens& givens) {
  for (const Example& example : examples) {
    if (scope_of(example) != Scope::kGlobal)
      continue;
    out << "\n#line " << example.first_line << " \"" << header << "\"\n";
    for (const std::string& line : example.lines)
      out << line << "\n";
  }
  out << "\nnamespace header_example::" << unit << " {\n";
  for (const std::string& name : namespaces_of(lines))
    out << "using namespace " << name << ";\n";
  if (!givens.body.empty()) {
    out << "#line " << givens.body_line << " \"" << givens_path(header) << "\"\n";
    for (const std::string& line : givens.body)
      out << line << "\n";
  }
  for (const Example& example : examples) {
    if (scope_of(example) != Scope::kNamespace)
      continue;
    out << "\n#line " << example.first_line << " \"" << header << "\"\n";
    for (const std::string& line : example.lines)
      out << line << "\n";
  }
  int index = 0;
  for (const Example& example : examples) {
    if (scope_of(example) != Scope::kCoroutine)
      continue;
    out << "\nboost::asio::awaitable<void> example_" << index++ << "() {\n"
        << "#line " << example.first_line << " \"" << header << "\"\n";
    for (const std::string& line : example.lines)
      out << line << "\n";
    out << "  co_return;\n}\n";
  }
  out << "}  // namespace header_example::" << unit << "\n";
}

// The lines of `header` (a header or a document) and what its givens file declares.
bool read_with_givens(const std::string& root, const std::string& header,
                      std::vector<std::string>& lines, Givens& givens) {
  std::vector<std::string> givens_lines;
  if (!read_lines(root + "/" + header, lines) ||
      !read_lines(root + "/" + givens_path(header), givens_lines))
    return false;
  givens = split_givens(givens_lines);
  return true;
}

// The document's statement blocks in `out`, each the body of a coroutine
// that sees the givens alone; each whole file in a file of its own.
int write_document(const std::string& root, const std::string& out_path, std::size_t expected_files,
                   const std::string& document) {
  std::vector<std::string> lines;
  Givens givens;
  if (!read_with_givens(root, document, lines, givens))
    return 1;
  const std::string stem = out_path.substr(0, out_path.size() - 4);  // less ".cpp"
  std::ostringstream unit;
  for (const std::string& line : givens.includes)
    unit << line << "\n";
  unit << "\nnamespace document_example {\n";
  unit << "#line " << givens.body_line << " \"" << givens_path(document) << "\"\n";
  for (const std::string& line : givens.body)
    unit << line << "\n";
  std::size_t files = 0;
  int index = 0;
  for (const Example& example : document_examples_of(lines)) {
    if (is_whole_file(example)) {
      std::ofstream file(stem + "_file_" + std::to_string(files++) + ".cpp");
      file << "#line " << example.first_line << " \"" << document << "\"\n";
      for (const std::string& line : example.lines)
        file << line << "\n";
      continue;
    }
    for (std::size_t i = 0; i < example.lines.size(); ++i) {
      if (is_include(example.lines[i])) {
        std::cerr << document << ":" << example.first_line + static_cast<int>(i)
                  << ": a block of statements holds an #include; a block that needs one opens "
                     "with its includes and compiles as a whole file\n";
        return 1;
      }
    }
    unit << "\nboost::asio::awaitable<void> statements_" << index++ << "() {\n"
         << "#line " << example.first_line << " \"" << document << "\"\n";
    for (const std::string& line : example.lines)
      unit << line << "\n";
    unit << "  co_return;\n}\n";
  }
  unit << "}  // namespace document_example\n";
  if (files != expected_files) {
    std::cerr << document << " holds " << files << " whole-file blocks where the build expects "
              << expected_files << "; configure again\n";
    return 1;
  }
  std::ofstream(out_path) << unit.str();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: header_example_extract <source-root> <out.cpp> <header>...\n"
                 "       header_example_extract <source-root> <out.cpp> --files <count> <doc>.md\n";
    return 2;
  }
  const std::string root = argv[1];
  if (std::string(argv[3]) == "--files") {
    if (argc != 6 || !is_document(argv[5])) {
      std::cerr << "--files takes a count and one document\n";
      return 2;
    }
    return write_document(root, argv[2], std::stoul(argv[4]), argv[5]);
  }
  std::ostringstream includes;
  std::ostringstream examples;
  includes << "#include \"tests/header_examples/prelude.hpp\"\n";
  for (int arg = 3; arg < argc; ++arg) {
    const std::string header = argv[arg];
    std::vector<std::string> lines;
    Givens givens;
    if (!read_with_givens(root, header, lines, givens))
      return 1;
    includes << "#include \"" << header << "\"\n";
    for (const std::string& line : givens.includes)
      includes << line << "\n";
    write_examples(examples, header, unit_name(header), lines, examples_of(lines), givens);
  }
  std::ofstream(argv[2]) << includes.str() << examples.str();
  return 0;
}
