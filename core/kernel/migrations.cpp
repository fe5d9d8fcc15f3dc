#include "kernel/migrations.hpp"

#include <array>

#include "kernel/clock.hpp"
#include "util/app_schema_version.hpp"

namespace vorn_core {

namespace {

// Creates all tables of the first schema version. documents_fts is an FTS5 table with external
// content over documents. The triggers keep it in step, using the FTS5 'delete' command with the
// old values before any re-insert; an update re-indexes only when title or content changes. The
// unique index on terms.text is partial, so a soft-deleted term does not block a new term with the
// same text.
constexpr const char* k_initial_schema = R"sql(
CREATE TABLE profile (
    id TEXT PRIMARY KEY,
    display_name TEXT NOT NULL DEFAULT '',
    interests TEXT NOT NULL DEFAULT '[]',
    daily_goal_minutes INTEGER NOT NULL DEFAULT 20,
    daily_new_cards INTEGER NOT NULL DEFAULT 20,
    desired_retention REAL NOT NULL DEFAULT 0.9,
    assistant_prefs TEXT NOT NULL DEFAULT '{}',
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);
CREATE TABLE settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL,
    updated_at INTEGER NOT NULL
);
CREATE TABLE providers (
    id TEXT PRIMARY KEY,
    kind TEXT NOT NULL CHECK (kind IN ('llm', 'asr')),
    name TEXT NOT NULL,
    protocol TEXT NOT NULL DEFAULT 'openai',
    base_url TEXT NOT NULL DEFAULT '',
    model TEXT,
    tier TEXT,
    is_default INTEGER NOT NULL DEFAULT 0,
    secret_ref TEXT,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    deleted_at INTEGER
);
CREATE TABLE documents (
    id TEXT PRIMARY KEY,
    title TEXT NOT NULL,
    kind TEXT NOT NULL DEFAULT 'article',
    genre TEXT,
    tags TEXT NOT NULL DEFAULT '[]',
    source_type TEXT NOT NULL,
    source_url TEXT,
    origin TEXT NOT NULL DEFAULT 'user',
    content TEXT NOT NULL,
    content_hash TEXT NOT NULL,
    word_count INTEGER NOT NULL DEFAULT 0,
    minutes INTEGER NOT NULL DEFAULT 0,
    level TEXT,
    progress REAL NOT NULL DEFAULT 0,
    opened_at INTEGER,
    finished_at INTEGER,
    archived INTEGER NOT NULL DEFAULT 0,
    shelved INTEGER NOT NULL DEFAULT 1,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    deleted_at INTEGER
);
CREATE INDEX documents_hash ON documents(content_hash);
CREATE INDEX documents_url ON documents(source_url);
CREATE VIRTUAL TABLE documents_fts USING fts5(title, content, content='documents', content_rowid='rowid');
CREATE TRIGGER documents_fts_insert AFTER INSERT ON documents BEGIN
    INSERT INTO documents_fts(rowid, title, content) VALUES (new.rowid, new.title, new.content);
END;
CREATE TRIGGER documents_fts_delete AFTER DELETE ON documents BEGIN
    INSERT INTO documents_fts(documents_fts, rowid, title, content) VALUES ('delete', old.rowid, old.title, old.content);
END;
CREATE TRIGGER documents_fts_update AFTER UPDATE OF title, content ON documents BEGIN
    INSERT INTO documents_fts(documents_fts, rowid, title, content) VALUES ('delete', old.rowid, old.title, old.content);
    INSERT INTO documents_fts(rowid, title, content) VALUES (new.rowid, new.title, new.content);
END;
CREATE TABLE terms (
    id TEXT PRIMARY KEY,
    text TEXT NOT NULL,
    display TEXT NOT NULL,
    kind TEXT NOT NULL DEFAULT 'word',
    lemma TEXT,
    ipa TEXT,
    meaning TEXT,
    status INTEGER NOT NULL,
    tags TEXT NOT NULL DEFAULT '[]',
    document_id TEXT,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    deleted_at INTEGER
);
CREATE UNIQUE INDEX terms_text ON terms(text) WHERE deleted_at IS NULL;
CREATE INDEX terms_status ON terms(status);
CREATE TABLE cards (
    id TEXT PRIMARY KEY,
    term_id TEXT NOT NULL REFERENCES terms(id) ON DELETE CASCADE,
    due INTEGER NOT NULL,
    stability REAL NOT NULL DEFAULT 0,
    difficulty REAL NOT NULL DEFAULT 0,
    reps INTEGER NOT NULL DEFAULT 0,
    lapses INTEGER NOT NULL DEFAULT 0,
    state INTEGER NOT NULL DEFAULT 0,
    last_review INTEGER,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    deleted_at INTEGER
);
CREATE INDEX cards_term ON cards(term_id);
CREATE INDEX cards_due ON cards(due);
CREATE TABLE review_logs (
    id TEXT PRIMARY KEY,
    card_id TEXT NOT NULL,
    term_id TEXT NOT NULL,
    rating INTEGER NOT NULL,
    reviewed_at INTEGER NOT NULL,
    date TEXT NOT NULL,
    undoes TEXT
);
CREATE INDEX review_logs_date ON review_logs(date);
CREATE TABLE status_logs (
    id TEXT PRIMARY KEY,
    term_id TEXT NOT NULL,
    from_status INTEGER,
    to_status INTEGER NOT NULL,
    created_at INTEGER NOT NULL,
    date TEXT NOT NULL
);
CREATE INDEX status_logs_date ON status_logs(date);
CREATE TABLE reading_time (
    date TEXT NOT NULL,
    document_id TEXT NOT NULL,
    ms INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (date, document_id)
);
CREATE TABLE undo_journal (
    id TEXT PRIMARY KEY,
    tool TEXT NOT NULL,
    changes TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    expires_at INTEGER NOT NULL,
    undone_at INTEGER
);
)sql";

// The position of a migration in this array is its version minus one: the migration at index 0
// takes a database from version 0 to version 1.
constexpr std::array<const char*, 1> k_migrations { k_initial_schema };
// The shell checks backups against this number before it restores one.
static_assert(k_migrations.size() == vorn::app_schema_version);

// Creates the single profile row with id '1', with both timestamps set to the current time. OR
// IGNORE leaves an existing row untouched.
CoreResult<void> seed_profile(Database& database)
{
    std::int64_t now = now_ms();
    return database.execute(
        "INSERT OR IGNORE INTO profile (id, created_at, updated_at) VALUES ('1', ?, ?)", { now, now });
}

} // namespace

int schema_version()
{
    return static_cast<int>(k_migrations.size());
}

CoreResult<void> migrate(Database& database)
{
    CORE_TRY_VOID(database.exec("PRAGMA journal_mode=WAL"));
    CORE_TRY_VOID(database.exec("PRAGMA synchronous=NORMAL"));
    CORE_TRY_VOID(database.exec("PRAGMA foreign_keys=ON"));
    json current = CORE_TRY(database.scalar("PRAGMA user_version"));
    // A value that is not an integer counts as version 0, that is, an empty database.
    int version = current.is_number_integer() ? current.get<int>() : 0;
    // For example, a database at version 2 opened by this one-migration program is refused, and it
    // is left untouched.
    if (version > schema_version())
        return internal_error("数据库版本 " + std::to_string(version) + " 比这个程序新");
    // For a new database: step 0 runs the initial schema, seeds the profile row, and sets
    // user_version to 1. A database already at 1 skips the loop.
    for (int step = version; step < schema_version(); ++step) {
        CORE_TRY_VOID(database.transaction([&]() -> CoreResult<void> {
            CORE_TRY_VOID(database.exec(k_migrations[static_cast<std::size_t>(step)]));
            if (step == 0)
                CORE_TRY_VOID(seed_profile(database));
            return database.exec("PRAGMA user_version=" + std::to_string(step + 1));
        }));
    }
    return {};
}

} // namespace vorn_core
