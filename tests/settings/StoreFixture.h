// A fresh, private store folder per test, reached through VEMOR_SETTINGS_DIR.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "client/settings/Registry.h"

// Points the store at a new temporary folder before each test by setting an environment variable,
// and removes both afterwards. Since the variable belongs to the whole process, a test may repoint
// it, and processes it forks inherit it. The helpers go around the registry code: they swap whole
// files as raw bytes or query the database directly, so a test can compare what is on disk with
// what the API reports.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vemor-settings-XXXXXX";
        // mkdtemp replaces the X's in place, so the template must be a writable array and is
        // copied to m_dir only after the call.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
        setenv("VEMOR_SETTINGS_DIR", m_dir.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("VEMOR_SETTINGS_DIR");
        std::filesystem::remove_all(m_dir);
    }

    std::string StoreFile() const { return m_dir + "/settings.db"; }

    static std::string Slurp(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static void Spill(const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }

    // Type and bytes of a value as they lie in the file, looked up by value name.
    bool RawValue(const char* name, int* pType, std::string* pBytes) {
        sqlite3* db = nullptr;
        bool found = false;
        // Read-only mode makes a missing file fail here instead of being created.
        if (sqlite3_open_v2(StoreFile().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* st = nullptr;
            sqlite3_prepare_v2(db, "SELECT type, data FROM vals WHERE name=?1", -1, &st, nullptr);
            sqlite3_bind_text(st, 1, name, -1, SQLITE_TRANSIENT);
            if (sqlite3_step(st) == SQLITE_ROW) {
                *pType = sqlite3_column_int(st, 0);
                auto* p = static_cast<const char*>(sqlite3_column_blob(st, 1));
                // SQLite returns a null pointer for a zero-length blob; it becomes an empty string
                // with a length of 0.
                pBytes->assign(p ? p : "", sqlite3_column_bytes(st, 1));
                found = true;
            }
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
        return found;
    }

    std::string m_dir;
};
