#pragma once
// Ids of the server's message table (TMessageUtils) that the client asks for by number; the texts
// are the server's, the client holds none of them.

namespace utils {

// The caption of error and question boxes.
inline constexpr double kMessageCaption = -1;
// An error the client did not expect.
inline constexpr double kMessageOtherError = -100;
// "Save the changes?" when a window with unsaved changes closes.
inline constexpr double kMessageUnsavedChanges = -101;
// "Delete?" before a record is deleted.
inline constexpr double kMessageDeleteQuestion = -109;
// Captions: of a security answer, of a database error, of an error text the server sent.
inline constexpr double kMessageSecurityCaption = 100;
inline constexpr double kMessageDatabaseCaption = 10000;
inline constexpr double kMessageServerErrorCaption = 999999;

}  // namespace utils
