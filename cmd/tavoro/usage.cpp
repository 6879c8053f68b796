#include "cmd/tavoro/app.h"

#include "internal/i18n/i18n.h"

namespace tavoro::cli {

namespace {

// Lines 7 to 18, the same in both languages.
constexpr std::string_view kCommandLines =
    "  login          [--server <url>] [--no-browser] [--no-sync] [--days 30] [--install]\n"
    "  sync           [--days 30] [--since YYYY-MM-DD] [--until YYYY-MM-DD] [--targets all|...] [--list] [--json] "
    "[--sessions k1,k2] [--dry-run]\n"
    "  gui            [--port 0] [--headless] [--silent] [--open] [--tab relay|sessions|overview|assistant|settings|privacy]\n"
    "  prompt-session --session-key <agent:session_id>\n"
    "  install        [--targets all|claude-code,codex,...] [--binary <path>] [--dry-run] [--no-sync] [--days 30]\n"
    "  uninstall      [--targets all|...] [--dry-run]\n"
    "  doctor         [--targets all|...]\n"
    "  update         [--server <url>] [--check] [--force] [--binary <path>]\n"
    "  init           --server <url> [--token <t>] [--org <slug>] [--employee-id <id>] [--employee-name <name>] "
    "[--email <e>] [--department <d>]\n"
    "  hook           --agent <claude-code|codex|antigravity|workbuddy|cursor> [--event <name>]\n"
    "  flush          [--once]\n"
    "  version\n";

constexpr std::string_view kEnglishHead =
    "Usage: tavoro <command> [options]\n"
    "\n"
    "Global options:\n"
    "  --lang auto|zh-CN|en   Set CLI and UI language (default: auto-detect OS/env)\n"
    "\n"
    "Commands:\n";

constexpr std::string_view kChineseHead =
    "用法: tavoro <命令> [选项]\n"
    "\n"
    "全局选项:\n"
    "  --lang auto|zh-CN|en   设置命令行与界面语言（默认自动检测系统环境）\n"
    "\n"
    "命令:\n";

}  // namespace

void printUsage(base::Output& out) {
  out << (i18n::IsEnglish() ? kEnglishHead : kChineseHead) << kCommandLines;
}

}  // namespace tavoro::cli
