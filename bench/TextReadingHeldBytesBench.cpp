// What a driver's reading of a statement text holds beside the text: long texts that the reading refuses
// (and one it passes) are read for SQLite's driver and for PostgreSQL's; prints, for each, the text's bytes
// (UTF-16), the most bytes the reading had allocated at once, that as a share of the text, the seconds it
// took and what it answered. Allocations are counted by this program's operator new.
//
//   TextReadingHeldBytesBench [--megabytes N]   (the length of each text; 8.9 by default)

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "Brovane/TextReading/DriverTextReading.h"

namespace {

std::size_t g_allocated = 0;
std::size_t g_peak = 0;

void* Allocate(std::size_t bytes) {
    // Each block carries its size ahead of it, so that delete can count it off.
    auto* block = static_cast<std::size_t*>(std::malloc(bytes + sizeof(std::max_align_t)));
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    *block = bytes;
    g_allocated += bytes;
    g_peak = g_allocated > g_peak ? g_allocated : g_peak;
    return reinterpret_cast<char*>(block) + sizeof(std::max_align_t);
}

void Release(void* pointer) {
    if (pointer == nullptr) {
        return;
    }
    auto* block = reinterpret_cast<std::size_t*>(static_cast<char*>(pointer) - sizeof(std::max_align_t));
    g_allocated -= *block;
    std::free(block);
}

}  // namespace

void* operator new(std::size_t bytes) { return Allocate(bytes); }
void* operator new[](std::size_t bytes) { return Allocate(bytes); }
void operator delete(void* pointer) noexcept { Release(pointer); }
void operator delete[](void* pointer) noexcept { Release(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { Release(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { Release(pointer); }

namespace {

using Tavrin::Brovane::DriverTextReading;
using Tavrin::Brovane::ReadTextForDriver;
using Tavrin::Brovane::TextDialect;

/// Appends pieces made by `piece(i)` until the text holds `bytes` UTF-16 bytes.
template <class Piece>
std::u16string TextOf(const std::string& head, std::size_t bytes, Piece piece, const std::string& tail = "") {
    std::string ascii = head;
    ascii.reserve(bytes / 2 + 64);
    for (std::size_t i = 0; ascii.size() * 2 < bytes; ++i) {
        ascii += piece(i);
    }
    ascii += tail;
    return std::u16string(ascii.begin(), ascii.end());
}

void Measure(const char* name, const std::u16string& text, TextDialect dialect) {
    const std::size_t before = g_allocated;
    g_peak = g_allocated;
    const auto started = std::chrono::steady_clock::now();
    const DriverTextReading reading = ReadTextForDriver(text, dialect);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const std::size_t held = g_peak - before;
    const std::size_t text_bytes = text.size() * sizeof(char16_t);
    std::printf("%-46s %9.2f MB text  %9.2f MB held  %5.2f of the text  %7.3f s  %s\n", name,
                static_cast<double>(text_bytes) / 1e6, static_cast<double>(held) / 1e6,
                static_cast<double>(held) / static_cast<double>(text_bytes), seconds,
                reading.refusal ? reading.refusal->key : "passed");
}

}  // namespace

int main(int argc, char** argv) {
    double megabytes = 8.9;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--megabytes") == 0) {
            megabytes = std::atof(argv[i + 1]);
        }
    }
    const auto bytes = static_cast<std::size_t>(megabytes * 1e6);
    const auto name = [](std::size_t i) { return (i == 0 ? ":p" : ",:p") + std::to_string(i); };
    const auto number = [](std::size_t i) { return (i == 0 ? "?" : ",?") + std::to_string(i + 1); };
    {
        const std::u16string names = TextOf("SELECT 1 AS x WHERE 1 IN (", bytes, name, ")");
        Measure("SQLite: distinct named parameters", names, TextDialect::kSqliteOdbc);
    }
    {
        const std::u16string numbers = TextOf("SELECT 1 AS x WHERE 1 IN (", bytes, number, ")");
        Measure("SQLite: numbered parameters upwards", numbers, TextDialect::kSqliteOdbc);
    }
    {
        const std::u16string hidden =
            TextOf("SELECT 1 AS x -- '\nWHERE 1 IN (", bytes, number, ") -- '");
        Measure("SQLite: numbered parameters the driver quotes", hidden, TextDialect::kSqliteOdbc);
    }
    {
        const std::u16string nested = TextOf("SELECT 1 AS x WHERE 1 IN (", bytes, [](std::size_t i) {
            return std::string(i == 0 ? "" : ",") + "{fn ABS({fn ABS(1)})}";
        }, ")");
        Measure("SQLite: two-level escapes", nested, TextDialect::kSqliteOdbc);
    }
    {
        const std::u16string literal = TextOf("SELECT '", bytes, [](std::size_t) { return "{?:a} "; }, "' AS x");
        Measure("SQLite: a literal (passed)", literal, TextDialect::kSqliteOdbc);
        Measure("PostgreSQL: a literal (passed)", literal, TextDialect::kPsqlodbc);
    }
    {
        const std::u16string open = TextOf("SELECT ", bytes, [](std::size_t) { return "{fn ABS("; });
        Measure("PostgreSQL: function escapes left open", open, TextDialect::kPsqlodbc);
        Measure("SQLite: function escapes left open", open, TextDialect::kSqliteOdbc);
    }
    return 0;
}
