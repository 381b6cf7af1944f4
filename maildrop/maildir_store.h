// One Maildir per user under a root directory: <root>/<user>/{tmp,new,cur}. A message is
// written to tmp/, flushed to the disk, renamed into new/ and the directory flushed, so that a
// message once acknowledged survives a crash or a power cut; a directory the store makes is
// flushed into its parent as well. Messages found in cur/ (moved there by another reader) are
// served as well; the drop itself never moves them.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "maildrop/file_system.h"
#include "maildrop/mail_store.h"

namespace plx::maildrop {

class MaildirStore : public MailStore {
 public:
  // `root` is made (mode 0700) when missing; throws MailDropError when that fails. Every
  // change to the file system goes through `files`.
  explicit MaildirStore(std::string root, FileSystem& files = system_file_system());

  // Makes the user's Maildir when it is missing and checks that the store can write in it.
  void prepare(const std::string& user) override;
  // Every copy is written to tmp/ and flushed before the first is moved into new/; a failure
  // at any step removes the copies made so far, those in new/ too. Deliveries at once on
  // several threads each make names of their own; the mailboxes were made by prepare() on
  // the loop, one at a time, so that no delivery finds a directory not yet flushed into its
  // parent by another.
  void deliver(const std::vector<std::string>& users, std::string_view message) override;
  // Oldest first, by file name: the drop's names start with the time of delivery.
  std::vector<StoredMessage> list(const std::string& user) override;
  // The file as long as it was when opened: what is added to it meanwhile is not read.
  std::string read(const std::string& user, const std::string& key) override;
  void remove(const std::string& user, const std::string& key) override;

 private:
  struct Copy {
    std::string box;  // <root>/<user>
    std::string name;
    bool placed = false;  // renamed into new/
    std::string temporary() const { return box + "/tmp/" + name; }
    std::string final() const { return box + "/new/" + name; }
  };

  void make_directory(const std::string& path);
  void sync_directory(const std::string& path);
  void write_temporary(const Copy& copy, std::string_view message);
  // What can be undone of a delivery that failed; failures here are not reported.
  void remove_copies(const std::vector<Copy>& copies);
  std::string unique_name();

  std::string root_;
  FileSystem& files_;
  std::string host_;                             // the host name part of new file names
  std::atomic<unsigned long long> counter_ = 0;  // the deliveries' threads share it
};

}  // namespace plx::maildrop
