/*
 * TORVEL: guarded task memory and read-only dBASE table queries.
 *
 * Task memory: a client registers a root, allocates blocks under it and
 * unregisters the root, which releases every block under it at once. Every
 * block carries four guard bytes before and after its data; an operation on
 * a block whose guards were overwritten reports it and goes on.
 *
 * Table access: DBFPROJECT reads one field of one record, DBFSELECT finds the
 * next matching record. Tables are read whole, validated and cached.
 *
 * Errors that have no result of their own, bad roots and guard overwrites
 * are shown as messages (see TORVEL_SET_MESSAGE_HANDLER). Every function is
 * safe to call from several threads: the library serialises its calls.
 */
#ifndef TORVEL_H
#define TORVEL_H

#include <stdint.h>

/* The library's version: major.minor.patch. The major number changes when
 * an export changes or goes; it is the shared object's soname number. */
#define TORVEL_VERSION_MAJOR 2
#define TORVEL_VERSION_MINOR 0
#define TORVEL_VERSION_PATCH 0

/* Calling convention of every function below: on 32-bit Windows WINAPI
 * (__stdcall: the callee removes its arguments), elsewhere the platform's
 * default. The message handler uses the C convention everywhere. */
#ifndef TORVEL_API
#if defined(_WIN32) && !defined(_WIN64)
#define TORVEL_API __stdcall
#else
#define TORVEL_API
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Unload routine, run when the library is unloaded. Reports damaged heap
 * segments of the roots still registered, then unregisters them, newest
 * first. Harmless to call again. The exit code is ignored; returns 1. */
int16_t TORVEL_API WEP(int16_t exit_code);

/* A zero-filled block of count elements; element sizes of 3 and more are
 * rounded up to a multiple of 4 (so 3 x 5 gives 24 bytes). Null on failure. */
void *TORVEL_API TASKMEM_CALLOC(uint16_t root, uint16_t count, uint16_t element_size);

/* Releases every block of the root and the root itself. */
void TORVEL_API TASKMEM_UNREGISTER(uint16_t root);

/* A zero-filled block of size bytes (0 to 65502). Null on failure. Blocks
 * are aligned on 2 bytes, as the block layout places them: copy wider
 * values (pointers, doubles) in and out with memcpy. */
void *TORVEL_API TASKMEM_MALLOC(uint16_t root, uint16_t size);

/* A copy of text in a new block; a null text gives an empty string. Null on
 * failure. */
char *TORVEL_API TASKMEM_STRDUP(uint16_t root, const char *text);

/* Does nothing; returns 0. */
int16_t TORVEL_API ___EXPORTEDSTUB(void);

/* Usable size of the block: its length rounded up to even. 0 on failure. */
uint16_t TORVEL_API TASKMEM_MSIZE(uint16_t root, const void *block);

/* The first record after start_record (0 starts at record 1) that is not
 * deleted and whose field equals the value; without a field name (null or
 * empty), the first record that is not deleted. value_type's low byte: 'N'
 * compares number_value as a number, 'B' compares number_value with numeric
 * fields and text_value with the others, any other letter compares
 * text_value (converted to a number for numeric fields). Returns the record
 * number, 0 when none qualifies, -1 on failure. */
int32_t TORVEL_API DBFSELECT(const char *file_name, int32_t start_record, const char *field_name, uint16_t value_type,
                             double number_value, const char *text_value);

/* Resizes the block, in place where it fits, else by moving it with its
 * content; new bytes are zero. A null block allocates; a new size of 0 frees
 * the block and returns null. Null on failure, the old block then unchanged. */
void *TORVEL_API TASKMEM_REALLOC(uint16_t root, void *block, uint16_t new_size);

/* Frees the block. */
void TORVEL_API TASKMEM_FREE(uint16_t root, void *block);

/* A new root handle; 0 on failure. */
uint16_t TORVEL_API TASKMEM_REGISTER(void);

/* Reads the field of record record_number (from 1): its text with trailing
 * blanks cut into text_out (256 bytes are always enough), 'B' and the number
 * into *type_out and *number_out for numeric fields, 'C' otherwise (number_out
 * untouched). Returns the text's length, -1 on failure (outputs untouched). */
int16_t TORVEL_API DBFPROJECT(char *type_out, double *number_out, char *text_out, const char *file_name,
                              int32_t record_number, const char *field_name);

/* Receives every message of the library: its caption and its text. */
typedef void (*TORVEL_MESSAGE_HANDLER)(void *context, const char *caption, const char *text);

/* Installs the handler that shows messages; null restores the default, which
 * writes "caption: text" and a newline to standard error (on Windows: a
 * system-modal message box with the stop icon).
 *
 * The handler runs inside the call that shows the message, on its thread and
 * holding the library's lock, which is recursive: the handler may call every
 * function of the library again, this one included, also on the root and the
 * block the interrupted call is working on. The texts it is given stay valid
 * until it returns. What the handler changes, the interrupted call sees: when
 * the handler has freed or resized the block, or unregistered its root, the
 * call does nothing more with that block (a free reports no second overwrite,
 * a size query answers 0, a resize answers null); when it has unloaded the
 * library's task memory with WEP, later calls find no root. Other threads
 * wait while a handler runs, so a handler that waits for another thread
 * calling the library would wait for ever. A handler that calls a function
 * which shows a message again is called again, inside itself. */
void TORVEL_API TORVEL_SET_MESSAGE_HANDLER(TORVEL_MESSAGE_HANDLER handler, void *context);

/* Table-reading options, for TORVEL_SET_TABLE_OPTIONS.
 * TORVEL_TABLE_DERIVE_OFFSETS: every field lies where the field lengths put
 * it (the first at byte 1 of the record, each next one right after the
 * previous), whatever bytes 12..15 of its descriptor hold; most writers
 * leave them zero, which the default rules refuse. Every other rule holds,
 * and the fields must fit the record length. */
#define TORVEL_TABLE_DERIVE_OFFSETS 0x1u

/* Sets the options under which DBFPROJECT and DBFSELECT read tables and
 * returns the previous ones. A program that never calls it gets 0, the
 * default rules. Bits other than those defined above are ignored: they are
 * not kept, so the next call's result shows them clear. Changing the options
 * empties the table cache: no table accepted under other options is served. */
uint32_t TORVEL_API TORVEL_SET_TABLE_OPTIONS(uint32_t options);

#ifdef __cplusplus
}
#endif

#endif /* TORVEL_H */
