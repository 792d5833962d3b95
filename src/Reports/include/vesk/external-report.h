/* The interface between the desktop client and an external report library.
 *
 * A library is a shared object the client loads from its reports folder for one click of
 * "Отчет" or "Настройка отчета" and unloads afterwards. It may export, with C linkage:
 *
 *   void SetDataModule(VeskDataModule* dataModule);                       called first
 *   void <settings function>(VeskDynoformsStore* forms, double* reportId);  "Настройка отчета"
 *   void <report function>(VeskDynoformsStore* forms, VeskReportsStore* reports, double* reportId);
 *
 * The function names are those of the report's entry, matched exactly. The three handles reach the
 * client's data through the vesk_ functions below, with the rights of the user who clicked: what the
 * server refuses that user is refused to the library too. A handle is valid from SetDataModule until
 * the settings or report function returns, and only on the thread that called the library; any
 * other use is refused with VESK_ERROR_EXPIRED or VESK_ERROR_THREAD, never a crash. Texts are UTF-8.
 *
 * Every function returns a VeskStatus; vesk_last_error() gives the text of the last failure on the
 * calling thread (in Russian when it came from the server). Texts the client returns stay valid
 * until the next call on the same handle or result set.
 *
 * Build a library:  cc -shared -fPIC -o myreport.so myreport.c $(pkg-config --cflags vesk-external-report)
 */
#ifndef VESK_EXTERNAL_REPORT_H
#define VESK_EXTERNAL_REPORT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The version of this interface the library is built against. A library that needs a newer one
 * than the client offers asks vesk_require_api() and is told so. */
#define VESK_EXTERNAL_REPORT_API 1

typedef struct VeskDataModule VeskDataModule;
typedef struct VeskDynoformsStore VeskDynoformsStore;
typedef struct VeskReportsStore VeskReportsStore;
typedef struct VeskResultSet VeskResultSet;

#define VESK_SET_DATA_MODULE "SetDataModule"

typedef void (*VeskSetDataModuleFunction)(VeskDataModule* dataModule);
typedef void (*VeskReportSettingsFunction)(VeskDynoformsStore* dynoforms, double* reportId);
typedef void (*VeskReportFunction)(VeskDynoformsStore* dynoforms, VeskReportsStore* reports, double* reportId);

typedef enum VeskStatus {
  VESK_OK = 0,
  VESK_ERROR_ARGUMENT = 1, /* a null or malformed argument, an unknown column or table */
  VESK_ERROR_EXPIRED = 2,  /* a handle or result set used after the call it came with returned */
  VESK_ERROR_THREAD = 3,   /* called from a thread other than the one that called the library */
  VESK_ERROR_REFUSED = 4,  /* the server or the user's rights refused it */
  VESK_ERROR_FAILED = 5,   /* the server or the client failed; vesk_last_error() says why */
  VESK_ERROR_VERSION = 6,  /* the client offers an older interface than the library needs */
  VESK_ERROR_CANCELLED = 7,/* the user cancelled the progress window */
  VESK_ERROR_NO_ROW = 8,   /* no current row: an empty result or past its end */
  VESK_ERROR_TYPE = 9,     /* the value cannot be read as the type asked */
  VESK_ERROR_NULL = 10     /* the value is empty (null) */
} VeskStatus;

typedef enum VeskColumnType {
  VESK_TYPE_TEXT = 1,
  VESK_TYPE_INTEGER = 2,
  VESK_TYPE_NUMBER = 3,
  VESK_TYPE_MONEY = 4,
  VESK_TYPE_DATE = 5,
  VESK_TYPE_BOOLEAN = 6,
  VESK_TYPE_BLOB = 7
} VeskColumnType;

typedef enum VeskMessageKind {
  VESK_MESSAGE_INFORMATION = 0,
  VESK_MESSAGE_WARNING = 1,
  VESK_MESSAGE_ERROR = 2
} VeskMessageKind;

/* A query parameter: its name without the colon, and its value by type: text for VESK_TYPE_TEXT,
 * number for the numeric types and VESK_TYPE_DATE (days since 30.12.1899); type 0 is empty. */
typedef struct VeskParameter {
  const char* name;
  int type;
  const char* text;
  double number;
} VeskParameter;

/* Behind every handle: the client's functions. A library calls the vesk_ functions, never these. */
typedef struct VeskFunctions {
  size_t size; /* of the client's table: entries past it are missing in an older client */
  int (*api)(void);
  VeskStatus (*last_error_text)(const char** text);
  VeskStatus (*require_api)(const void* handle, int version);
  VeskStatus (*report_id)(const void* handle, double* id);
  VeskStatus (*parameter_count)(const void* handle, int* count);
  VeskStatus (*parameter)(const void* handle, int index, const char** name, const char** value);
  VeskStatus (*user_name)(const void* handle, const char** name);
  VeskStatus (*temp_folder)(const void* handle, const char** folder);
  VeskStatus (*table_rows)(VeskDynoformsStore* forms, const char* table, double tableId, const char* filter,
                           VeskResultSet** rows);
  VeskStatus (*table_record)(VeskDynoformsStore* forms, const char* table, double id, VeskResultSet** rows);
  VeskStatus (*directory_rows)(VeskDataModule* module, const char* directory, VeskResultSet** rows);
  VeskStatus (*report_query)(VeskReportsStore* reports, double templateId, double queryId, const char* sql,
                             const VeskParameter* parameters, size_t count, VeskResultSet** rows);
  VeskStatus (*column_count)(VeskResultSet* rows, int* count);
  VeskStatus (*column_name)(VeskResultSet* rows, int column, const char** name);
  VeskStatus (*column_type)(VeskResultSet* rows, int column, int* type);
  VeskStatus (*column_index)(VeskResultSet* rows, const char* name, int* column);
  VeskStatus (*row_count)(VeskResultSet* rows, int* count);
  VeskStatus (*first)(VeskResultSet* rows);
  VeskStatus (*next)(VeskResultSet* rows);
  VeskStatus (*eof)(VeskResultSet* rows, int* eof);
  VeskStatus (*is_null)(VeskResultSet* rows, int column, int* isNull);
  VeskStatus (*text)(VeskResultSet* rows, int column, const char** text);
  VeskStatus (*number)(VeskResultSet* rows, int column, double* value);
  VeskStatus (*date)(VeskResultSet* rows, int column, const char** iso, double* days);
  VeskStatus (*money)(VeskResultSet* rows, int column, int64_t* tenThousandths);
  VeskStatus (*free_rows)(VeskResultSet* rows);
  VeskStatus (*open_file)(const void* handle, const char* path);
  VeskStatus (*message)(const void* handle, const char* title, const char* text, int kind);
  VeskStatus (*progress)(const void* handle, const char* text, double fraction);
  VeskStatus (*progress_end)(const void* handle);
} VeskFunctions;

/* What every handle and result set points at first. */
typedef struct VeskHandleHeader {
  uint32_t magic; /* VESK_HANDLE_MAGIC */
  const VeskFunctions* functions;
} VeskHandleHeader;

#define VESK_HANDLE_MAGIC 0x4B534556u /* "VESK" */

static inline const VeskFunctions* vesk_functions_(const void* handle, size_t end) {
  const VeskHandleHeader* h = (const VeskHandleHeader*)handle;
  if (h == NULL || h->magic != VESK_HANDLE_MAGIC || h->functions == NULL || h->functions->size < end) return NULL;
  return h->functions;
}

#define VESK_CALL_(handle, member, ...)                                                                   \
  do {                                                                                                  \
    const VeskFunctions* f_ = vesk_functions_((handle), offsetof(VeskFunctions, member) + sizeof(void*)); \
    if (f_ == NULL) return (handle) == NULL ? VESK_ERROR_ARGUMENT : VESK_ERROR_VERSION;                  \
    return f_->member(__VA_ARGS__);                                                                     \
  } while (0)

/* The client's version of this interface; 0 for a handle that is not the client's. */
static inline int vesk_api_version(const void* handle) {
  const VeskFunctions* f = vesk_functions_(handle, offsetof(VeskFunctions, api) + sizeof(void*));
  return f == NULL ? 0 : f->api();
}
/* VESK_OK when the client offers at least this version, else VESK_ERROR_VERSION with a text. */
static inline VeskStatus vesk_require_api(const void* handle, int version) {
  VESK_CALL_(handle, require_api, handle, version);
}
/* The text of the last failure on this thread; "" after none. Needs any handle of this call. */
static inline const char* vesk_last_error(const void* handle) {
  const VeskFunctions* f = vesk_functions_(handle, offsetof(VeskFunctions, last_error_text) + sizeof(void*));
  const char* text = "";
  if (f == NULL) return handle == NULL ? "Не передан объект программы" : "Программа старше библиотеки отчета";
  f->last_error_text(&text);
  return text;
}

/* The report's entry: its id, and its fields as parameters (name and value as text). */
static inline VeskStatus vesk_report_id(const void* handle, double* id) { VESK_CALL_(handle, report_id, handle, id); }
static inline VeskStatus vesk_report_parameter_count(const void* handle, int* count) {
  VESK_CALL_(handle, parameter_count, handle, count);
}
static inline VeskStatus vesk_report_parameter(const void* handle, int index, const char** name, const char** value) {
  VESK_CALL_(handle, parameter, handle, index, name, value);
}
/* The logged-on user's name, and a folder of this user's for the report's files. */
static inline VeskStatus vesk_user_name(const void* handle, const char** name) {
  VESK_CALL_(handle, user_name, handle, name);
}
static inline VeskStatus vesk_temp_folder(const void* handle, const char** folder) {
  VESK_CALL_(handle, temp_folder, handle, folder);
}

/* A table's rows (by name, or by id when the name is NULL) as the user may read them, with an
 * optional filter in the client's filter text: FIELD op value joined with AND / OR, brackets,
 * ops = <> < <= > >= LIKE "NOT LIKE", texts in single quotes, dates as 'DD.MM.YYYY', "= NULL". */
static inline VeskStatus vesk_table_rows(VeskDynoformsStore* forms, const char* table, const char* filter,
                                         VeskResultSet** rows) {
  VESK_CALL_(forms, table_rows, forms, table, 0, filter, rows);
}
static inline VeskStatus vesk_table_rows_by_id(VeskDynoformsStore* forms, double tableId, const char* filter,
                                               VeskResultSet** rows) {
  VESK_CALL_(forms, table_rows, forms, NULL, tableId, filter, rows);
}
/* One record of a table by its key. */
static inline VeskStatus vesk_table_record(VeskDynoformsStore* forms, const char* table, double id,
                                           VeskResultSet** rows) {
  VESK_CALL_(forms, table_record, forms, table, id, rows);
}
/* A directory as the client holds it (the directories loaded at logon). */
static inline VeskStatus vesk_directory_rows(VeskDataModule* module, const char* directory, VeskResultSet** rows) {
  VESK_CALL_(module, directory_rows, module, directory, rows);
}
/* A report template's stored query (template id and query id), or a query text of the report's own,
 * with its parameters, run by the server as for the report templates. */
static inline VeskStatus vesk_report_query(VeskReportsStore* reports, double templateId, double queryId,
                                           const VeskParameter* parameters, size_t count, VeskResultSet** rows) {
  VESK_CALL_(reports, report_query, reports, templateId, queryId, NULL, parameters, count, rows);
}
static inline VeskStatus vesk_report_sql(VeskReportsStore* reports, const char* sql, const VeskParameter* parameters,
                                         size_t count, VeskResultSet** rows) {
  VESK_CALL_(reports, report_query, reports, 0, 0, sql, parameters, count, rows);
}

/* Result sets: columns from 0; the first row is current after the query. Free each with
 * vesk_result_free() (what is left is freed when the call returns). */
static inline VeskStatus vesk_result_column_count(VeskResultSet* rows, int* count) {
  VESK_CALL_(rows, column_count, rows, count);
}
static inline VeskStatus vesk_result_column_name(VeskResultSet* rows, int column, const char** name) {
  VESK_CALL_(rows, column_name, rows, column, name);
}
static inline VeskStatus vesk_result_column_type(VeskResultSet* rows, int column, int* type) {
  VESK_CALL_(rows, column_type, rows, column, type);
}
/* A column by its name, without regard to letter case. */
static inline VeskStatus vesk_result_column_index(VeskResultSet* rows, const char* name, int* column) {
  VESK_CALL_(rows, column_index, rows, name, column);
}
static inline VeskStatus vesk_result_row_count(VeskResultSet* rows, int* count) {
  VESK_CALL_(rows, row_count, rows, count);
}
static inline VeskStatus vesk_result_first(VeskResultSet* rows) { VESK_CALL_(rows, first, rows); }
static inline VeskStatus vesk_result_next(VeskResultSet* rows) { VESK_CALL_(rows, next, rows); }
static inline VeskStatus vesk_result_eof(VeskResultSet* rows, int* eof) { VESK_CALL_(rows, eof, rows, eof); }
static inline VeskStatus vesk_result_is_null(VeskResultSet* rows, int column, int* isNull) {
  VESK_CALL_(rows, is_null, rows, column, isNull);
}
/* Any value as text as the client shows it; an empty value is "". */
static inline VeskStatus vesk_result_text(VeskResultSet* rows, int column, const char** text) {
  VESK_CALL_(rows, text, rows, column, text);
}
static inline VeskStatus vesk_result_number(VeskResultSet* rows, int column, double* value) {
  VESK_CALL_(rows, number, rows, column, value);
}
/* A date as ISO 8601 text ("2024-12-11" or "2024-12-11T12:00:00") and as days since 30.12.1899. */
static inline VeskStatus vesk_result_date(VeskResultSet* rows, int column, const char** iso, double* days) {
  VESK_CALL_(rows, date, rows, column, iso, days);
}
/* An amount in ten-thousandths of the unit (12.5 is 125000). */
static inline VeskStatus vesk_result_money(VeskResultSet* rows, int column, int64_t* tenThousandths) {
  VESK_CALL_(rows, money, rows, column, tenThousandths);
}
static inline VeskStatus vesk_result_free(VeskResultSet* rows) { VESK_CALL_(rows, free_rows, rows); }

/* Opens a file the library wrote with the desktop's program for it, as the client opens reports. */
static inline VeskStatus vesk_open_file(const void* handle, const char* path) {
  VESK_CALL_(handle, open_file, handle, path);
}
/* A message box with a title and a text; kind is a VeskMessageKind. VESK_ERROR_CANCELLED when the
 * user cancelled the report in it («Отмена», Escape or the box's close button), or before: no box
 * is shown then. */
static inline VeskStatus vesk_message(const void* handle, const char* title, const char* text, int kind) {
  VESK_CALL_(handle, message, handle, title, text, kind);
}
/* Shows (or moves) a progress window with a cancel button: fraction 0..1, or below 0 when unknown.
 * VESK_ERROR_CANCELLED once the user has cancelled; the window closes with vesk_progress_end() or
 * when the call returns. */
static inline VeskStatus vesk_progress(const void* handle, const char* text, double fraction) {
  VESK_CALL_(handle, progress, handle, text, fraction);
}
static inline VeskStatus vesk_progress_end(const void* handle) { VESK_CALL_(handle, progress_end, handle); }

#undef VESK_CALL_
#ifdef __cplusplus
}
#endif

#endif
