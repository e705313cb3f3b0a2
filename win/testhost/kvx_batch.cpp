// kvx-batch: runs many kvx commands in one process, one per input line
// (arguments separated by blanks), each exactly as kvx.exe runs it: a fresh
// reference host, the component created anew through COM. Before each
// command's output it writes "### " and the line, after it "### exit " and
// the exit status. Starting one Windows process per command costs far more
// than the command itself; the comparison with the Linux build runs its
// hundreds of questions through this.
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

int kvx_tool_main(int argc, char** argv);

int main() {
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        std::vector<std::string> words{"kvx"};
        std::istringstream in(line);
        for (std::string w; in >> w;) words.push_back(w);
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        std::cout << "### " << line << "\n";
        int rc = kvx_tool_main(static_cast<int>(words.size()), argv.data());
        std::cout << "### exit " << rc << "\n";
        std::cout.flush();
    }
    return 0;
}
