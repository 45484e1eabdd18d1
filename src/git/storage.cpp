/*
 * Finds git objects by id and reads references, doing its file work on demand and keeping the
 * results for later calls. Object reads meet in locate, which walks dirs_ in order, trying a
 * folder's packs before its loose file, and hands the hit to a callback that decodes it. A delta
 * whose base lies elsewhere re-enters the same lookup through readObject, so folders and packs
 * have to stay valid while a read is under way. References take a separate path: loose files are
 * read afresh on each call, packed-refs is parsed once.
 */
#include "git/storage.h"

#include <fmt/format.h>

#include <unordered_set>

namespace orvane::git {

namespace {
// 1 MiB, the bound on one alternates file; a longer one counts as an unreadable list.
constexpr size_t kMaxAlternatesFile = 1 << 20;

// The size test comes first because without it the subtraction would wrap for a short s and substr
// would throw.
bool hasSuffix(std::string_view s, std::string_view suf) {
  return s.size() >= suf.size() && s.substr(s.size() - suf.size()) == suf;
}

// A FileInput that refuses to read more than a bound of compressed bytes.
class BoundedFileInput : public Input {
 public:
  BoundedFileInput(File& f, uint64_t bound) : in_(f), left_(bound) {}
  base::Result<std::string_view> Next() override {
    auto v = in_.Next();
    if (!v.ok()) return v;
    // The bound is checked per chunk, before the chunk is handed on. With a bound of 10 and chunks
    // of 6 and 5 bytes, the first leaves 4 and the second is refused; a chunk of exactly 4 would
    // pass.
    if (v->size() > left_) return base::Error("compressed data longer than any object may be");
    left_ -= v->size();
    return v;
  }

 private:
  FileInput in_;
  uint64_t left_;
};
}  // namespace

// One shared instance, built on first call, so callers can tell absence from damage with Is().
const base::Error& ErrObjectNotFound() {
  static const base::Error e("object not found", base::ErrorKind::NotFound);
  return e;
}

const base::Error& ErrReferenceNotFound() {
  static const base::Error e("reference not found", base::ErrorKind::NotFound);
  return e;
}

// Touches no file: folders, packs, packed-refs and the commit graph wait for the first call that
// needs them.
Storage::Storage(std::shared_ptr<FS> fs, Options opts)
    : fs_(std::move(fs)), opts_(opts), cache_(opts.cacheBytes) {}

Storage::~Storage() { Close(); }

// Puts the object side back to its state before the first read: an empty dirs_ makes locate set up
// the folders and the index budget again. A pointer obtained from Graph() is dead afterwards. The
// parsed packed-refs stay, and nextPack_ runs on, so packs listed later get new numbers.
void Storage::Close() {
  dirs_.clear();
  alternatesLoaded_ = false;
  alternatesErr_ = {};
  openPacks_ = 0;
  indexBudget_ = 0;
  cache_.Clear();
  graph_.reset();
  graphLoaded_ = false;
}

CommitGraph* Storage::Graph() {
  if (!graphLoaded_) {
    // Set before the attempt, so a graph that is absent or fails to open is not tried again until
    // Close. The error is dropped and the caller sees nullptr.
    graphLoaded_ = true;
    GraphOptions go;
    go.memoryBudget = opts_.maxGraphMemory;
    auto g = CommitGraph::Open(*fs_, go);
    if (g.ok()) graph_ = std::move(*g);
  }
  return graph_.get();
}

void Storage::listPacks(ObjectDir& d) {
  // Set first, so a failed listing is not repeated; locate reports listErr instead. A missing pack
  // folder is no error, it just means no packs.
  d.listed = true;
  auto list = d.fs->ReadDir(d.prefix + "pack");
  if (!list.ok()) {
    if (!IsNotExist(list.error())) d.listErr = base::Wrap("listing packs", list.error());
    return;
  }
  for (const FileInfo& e : *list) {
    // Packs are found by their index: "pack-1.idx" gives the stem "pack/pack-1", to which openPack
    // adds either extension.
    if (!e.IsRegular() || e.name.substr(0, 5) != "pack-" || !hasSuffix(e.name, ".idx")) continue;
    PackSlot slot;
    slot.stem = "pack/" + e.name.substr(0, e.name.size() - 4);
    slot.idxSize = static_cast<uint64_t>(e.size < 0 ? 0 : e.size);
    // Numbers run on across folders, so packs of different folders do not share one in the cache.
    slot.number = nextPack_++;
    d.packs.push_back(std::move(slot));
  }
}

base::Result<Pack*> Storage::openPack(ObjectDir& d, PackSlot& s) {
  // Stamped even when the pack is already open, since the smallest stamp decides which pack is
  // closed first.
  s.lastUse = ++useClock_;
  if (s.pack) return s.pack.get();
  // A pack that failed once keeps its error and is not opened again until Close drops the slot.
  if (s.err) return s.err;
  // Only the open packs hold memory and handles; a repository of thousands of packs is read
  // through a few at a time.
  while (openPacks_ >= opts_.maxOpenPacks && openPacks_ > 0) {
    // Closes the least recently used pack with no read in progress. A pack whose delta is being
    // resolved has inUse above zero and must survive. If every open pack is busy, the loop gives
    // up and the limit is exceeded for a while.
    PackSlot* oldest = nullptr;
    for (ObjectDir& od : dirs_) {
      for (PackSlot& p : od.packs) {
        if (p.pack && &p != &s && p.inUse == 0 && (!oldest || p.lastUse < oldest->lastUse))
          oldest = &p;
      }
    }
    if (!oldest) break;
    oldest->pack.reset();
    --openPacks_;
  }
  std::string stem = d.prefix + s.stem;
  // Records the failure in the slot as well as returning it, so the next call ends at the s.err
  // test above.
  auto fail = [&](const base::Error& err) -> base::Error { return s.err = base::Wrap(stem, err); };
  auto packInfo = d.fs->Stat(stem + ".pack");
  if (!packInfo.ok()) {
    // An index without its pack (a repack between the listing and now) holds nothing.
    if (IsNotExist(packInfo.error())) return nullptr;
    return fail(packInfo.error());
  }
  auto idxFile = d.fs->Open(stem + ".idx");
  if (!idxFile.ok()) return fail(idxFile.error());
  // The budget is passed by address because the indexes of all packs draw on one counter, which
  // locate fills.
  auto idxSrc = std::make_unique<PromotingSource>(std::move(*idxFile), s.idxSize, &indexBudget_);
  auto idx = PackIndex::Parse(std::move(idxSrc), static_cast<uint64_t>(packInfo->size));
  if (!idx.ok()) return fail(idx.error());
  auto pf = d.fs->Open(stem + ".pack");
  if (!pf.ok()) return fail(pf.error());
  auto pack = std::make_unique<Pack>(std::make_unique<FileSource>(std::move(*pf), packInfo->size),
                                     std::make_unique<PackIndex>(std::move(*idx)), s.number);
  // The pack enters the slot and the count only after this check, so a failed one is released here
  // and takes no place among the open packs.
  if (auto err = pack->Check()) return fail(err);
  s.pack = std::move(pack);
  ++openPacks_;
  return s.pack.get();
}

namespace {
// A line of objects/info/alternates: a path, or one in double quotes with C escapes. Empty
// for a line that names nothing.
std::string alternatePath(std::string_view line) {
  if (line.empty() || line.front() == '#') return {};
  if (line.front() != '"') return std::string(line);
  std::string out;
  for (size_t i = 1; i < line.size(); ++i) {
    char c = line[i];
    // The closing quote must end the line; text after it voids the whole entry, as does a missing
    // closing quote.
    if (c == '"') return i + 1 == line.size() ? out : std::string();
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (++i == line.size()) return {};
    c = line[i];
    switch (c) {
      case 'a':
        out.push_back('\a');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'v':
        out.push_back('\v');
        break;
      case '\\':
      case '"':
        out.push_back(c);
        break;
      default:
        // Three octal digits, the first at most 3 so that the value fits a byte: \303 gives 3*64 +
        // 0*8 + 3 = 195.
        if (c < '0' || c > '3' || i + 2 >= line.size()) return {};
        {
          int v = 0;
          for (int k = 0; k < 3; ++k, ++i) {
            char o = line[i];
            if (o < '0' || o > '7') return {};
            v = v * 8 + (o - '0');
          }
          // The digit loop stops one past the last digit and the outer loop steps again, so one
          // step is taken back.
          --i;
          out.push_back(static_cast<char>(v));
        }
    }
  }
  return {};
}
}  // namespace

void Storage::loadAlternates(size_t from) {
  // Breadth first from the folders already known, as git links them; a folder's own list is
  // read only while it lies within git's nesting limit.
  for (size_t i = from; i < dirs_.size(); ++i) {
    // The own folder has depth 0. With a limit of 5, the list of a folder at depth 5 is still
    // read, and the folders it names are searched but their own lists are not.
    if (dirs_[i].depth > opts_.maxAlternateDepth) continue;
    auto text =
        ReadFileLimited(*dirs_[i].fs, dirs_[i].prefix + "info/alternates", kMaxAlternatesFile);
    if (!text.ok()) {
      // One bad alternate does not stop the others. The error is kept for locate, which reports it
      // only if the object turns up nowhere.
      if (!IsNotExist(text.error())) alternatesErr_ = base::Wrap("alternates", text.error());
      continue;
    }
    std::shared_ptr<FS> objects = dirs_[i].fs;
    if (!dirs_[i].prefix.empty()) {
      // The own folder's view is rooted at the repository, so it is narrowed to objects first;
      // otherwise a relative path would start one level too high.
      auto c = dirs_[i].fs->Chroot("objects");
      if (!c.ok()) {
        alternatesErr_ = c.error();
        continue;
      }
      objects = *c;
    }
    std::string_view rest = *text;
    while (!rest.empty()) {
      size_t nl = rest.find('\n');
      std::string path = alternatePath(rest.substr(0, nl));
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
      if (path.empty()) continue;
      // Relative paths start at the objects folder that names them.
      auto alt = objects->Chroot(path);
      if (!alt.ok()) {
        alternatesErr_ = base::Wrap("alternate " + path, alt.error());
        continue;
      }
      std::string root = (*alt)->Root();
      bool known = false;
      // Skips a folder already in the list, which also ends cycles such as two repositories naming
      // each other. The own folder's root is the repository, so its objects path is built for the
      // comparison.
      for (const ObjectDir& d : dirs_) {
        std::string r = d.prefix.empty() ? d.fs->Root() : fs_->Join({fs_->Root(), "objects"});
        if (r == root) known = true;
      }
      if (known) continue;
      ObjectDir d;
      d.fs = *alt;
      d.depth = dirs_[i].depth + 1;
      dirs_.push_back(std::move(d));
    }
  }
}

base::Result<Object> Storage::ReadObject(const Hash& id, size_t limit) {
  // One budget per request. Nested base reads receive it by reference, so a chain that crosses
  // packs cannot start afresh with each pack.
  ReadBudget budget{opts_.maxObjectBytes, opts_.maxDeltaChain, opts_.maxDeltaWork};
  return readObject(id, limit, budget);
}

base::Result<Object> Storage::readObject(const Hash& id, size_t limit, ReadBudget& budget) {
  ExternalBase external = [this](const Hash& h, ReadBudget& b) {
    // Bases are read without the caller's limit, since a delta may copy from any part of its base.
    return readObject(h, SIZE_MAX, b);
  };
  std::optional<Object> found;
  auto err = locate(
      id,
      [&](Pack& p, uint64_t off) -> base::Error {
        auto obj = p.Read(off, limit, z_, &cache_, budget, external);
        if (!obj.ok()) return obj.error();
        found = std::move(*obj);
        return {};
      },
      [&](ObjectDir& d) -> base::Result<bool> {
        auto loose = readLoose(d, id, limit);
        if (!loose.ok()) return loose.error();
        if (!*loose) return false;
        found = std::move(**loose);
        return true;
      });
  if (err) return err;
  // Set whenever locate returns no error, because both callbacks fill found before they report
  // success.
  return std::move(*found);
}

base::Result<ObjectType> Storage::ReadHeader(const Hash& id, std::string& out, HeaderPart part) {
  ReadBudget budget{opts_.maxObjectBytes, opts_.maxDeltaChain, opts_.maxDeltaWork};
  ExternalBase external = [this](const Hash& h, ReadBudget& b) {
    return readObject(h, SIZE_MAX, b);
  };
  ObjectType type = ObjectType::Invalid;
  auto err = locate(
      id,
      [&](Pack& p, uint64_t off) -> base::Error {
        auto t = p.ReadHeader(off, out, z_, &cache_, budget, external, part);
        if (!t.ok()) return t.error();
        type = *t;
        return {};
      },
      [&](ObjectDir& d) -> base::Result<bool> {
        std::string hex = id.Hex();
        auto f = d.fs->Open(d.prefix + hex.substr(0, 2) + "/" + hex.substr(2));
        if (!f.ok()) {
          if (IsNotExist(f.error())) return false;
          return base::Wrap("object " + hex, f.error());
        }
        // A commit's header lies in its file's first few kilobytes: one read, decoded from
        // memory. Anything else is streamed from the start again.
        char first[8192];
        auto n = (*f)->Read(first, sizeof first);
        if (n.ok()) {
          auto t =
              DecodeLooseHeaderPrefix(std::string_view(first, *n), opts_.maxObjectBytes, out, part);
          if (t) {
            type = *t;
            return true;
          }
        }
        // The first read moved the position, and inflating has to begin at the start of the
        // stream.
        auto rewound = (*f)->Seek(0, Whence::Start);
        if (!rewound.ok()) return base::Wrap("object " + hex, rewound.error());
        // A ceiling on input, not output: with the default of 64 MiB it is 128 MiB plus 64 KiB.
        // Deflate enlarges incompressible data only slightly, so an object within the bound stays
        // below it.
        BoundedFileInput in(**f, opts_.maxObjectBytes * 2 + 65536);
        auto t = DecodeLooseHeader(in, z_, opts_.maxObjectBytes, out, part);
        if (!t.ok()) return base::Wrap("object " + hex, t.error());
        type = *t;
        return true;
      });
  if (err) return err;
  return type;
}

base::Error Storage::locate(const Hash& id,
                            const std::function<base::Error(Pack&, uint64_t)>& fromPack,
                            const std::function<base::Result<bool>(ObjectDir&)>& fromLoose) {
  // First read, or first since Close. The own folder must be entry 0, as loadAlternates starts
  // there.
  if (dirs_.empty()) {
    indexBudget_ = opts_.maxIndexMemory;
    ObjectDir own;
    own.fs = fs_;
    own.prefix = "objects/";
    dirs_.push_back(std::move(own));
  }
  // Holds the latest failure while the search goes on, since another pack or folder may have a
  // readable copy.
  base::Error damaged;
  for (size_t di = 0;; ++di) {
    if (di == dirs_.size()) {
      // The alternates are looked at only for an object the repository's own folder lacks.
      if (alternatesLoaded_) break;
      alternatesLoaded_ = true;
      loadAlternates(0);
      if (di == dirs_.size()) break;
    }
    // This reference outlives nested lookups that append alternates, because a deque's push_back
    // leaves references to its elements valid. A vector would not do.
    ObjectDir& d = dirs_[di];
    if (!d.listed) listPacks(d);
    if (d.listErr) damaged = d.listErr;
    for (size_t pi = 0; pi < d.packs.size(); ++pi) {
      PackSlot& slot = d.packs[pi];
      auto p = openPack(d, slot);
      if (!p.ok()) {
        damaged = p.error();
        continue;
      }
      if (!*p) continue;
      auto off = (*p)->Index()->Find(id);
      if (!off.ok()) {
        damaged = off.error();
        continue;
      }
      if (!*off) continue;
      // Pins the pack during the callback: resolving a delta can come back to openPack, which
      // might otherwise close the pack being read.
      ++slot.inUse;
      auto err = fromPack(**p, **off);
      --slot.inUse;
      if (!err) return {};
      damaged = err;
    }
    auto loose = fromLoose(d);
    // Unlike a pack's failure, that of a loose file ends the search at once; later folders are not
    // asked.
    if (!loose.ok()) return loose.error();
    if (*loose) return {};
  }
  // With an alternate unusable, the object might be in there, so the answer is an error rather
  // than "not found".
  if (!damaged) damaged = alternatesErr_;
  if (damaged) return base::Wrap("object " + id.Hex(), damaged);
  return ErrObjectNotFound();
}

base::Result<std::optional<Object>> Storage::readLoose(ObjectDir& d, const Hash& id, size_t limit) {
  std::string hex = id.Hex();
  std::string path = d.prefix + hex.substr(0, 2) + "/" + hex.substr(2);
  auto f = d.fs->Open(path);
  if (!f.ok()) {
    // An empty optional means no such file and lets locate go on; an error means the file is there
    // but unreadable.
    if (IsNotExist(f.error())) return std::optional<Object>();
    return base::Wrap("object " + hex, f.error());
  }
  BoundedFileInput in(**f, opts_.maxObjectBytes * 2 + 65536);
  auto obj = DecodeLoose(in, z_, limit, opts_.maxObjectBytes);
  if (!obj.ok()) return base::Wrap("object " + hex, obj.error());
  return std::optional<Object>(std::move(*obj));
}

base::Result<const std::vector<Ref>*> Storage::packedRefs() {
  if (!packedLoaded_) {
    // Set before reading, so success, absence and failure are all remembered for the life of the
    // Storage.
    packedLoaded_ = true;
    auto text = ReadFileLimited(*fs_, "packed-refs", opts_.maxPackedRefs);
    if (!text.ok()) {
      if (!IsNotExist(text.error())) packedErr_ = text.error();
    } else {
      auto refs = ParsePackedRefs(*text);
      if (!refs.ok())
        packedErr_ = refs.error();
      else
        packed_ = std::move(*refs);
    }
  }
  if (packedErr_) return packedErr_;
  return &packed_;
}

base::Result<Ref> Storage::Reference(const std::string& name) {
  // The name becomes a path below, so it has to be checked before any file is touched.
  if (!ValidRefName(name)) return base::Error(fmt::format("reference {}: bad name", name));
  auto text = ReadFileLimited(*fs_, name, opts_.maxRefFile);
  // A symbolic reference is returned as it stands, with target filled; following it is the
  // caller's task.
  if (text.ok()) return ParseRefFile(name, *text);
  if (!IsNotExist(text.error())) {
    // A folder of that name (refs/heads/a when refs/heads/a/b exists) holds no reference.
    auto info = fs_->Lstat(name);
    if (!info.ok() || !info->IsDir()) return text.error();
  }
  // The packed file holds only names under refs/, so there is no use in looking for HEAD there.
  if (name == "HEAD") return ErrReferenceNotFound();
  auto packed = packedRefs();
  if (!packed.ok()) return packed.error();
  for (const Ref& r : **packed) {
    if (r.name == name) return r;
  }
  return ErrReferenceNotFound();
}

base::Error Storage::listLoose(const std::string& dir, int depth, std::vector<Ref>& out) {
  if (depth > 64) return base::Error(dir + ": references nested too deep");
  auto list = fs_->ReadDir(dir);
  if (!list.ok()) {
    // A repository without a refs folder has no loose references; below the top a missing folder
    // is an error.
    if (depth == 0 && IsNotExist(list.error())) return {};
    return list.error();
  }
  for (const FileInfo& e : *list) {
    std::string full = dir + "/" + e.name;
    if (e.IsDir()) {
      if (auto err = listLoose(full, depth + 1, out)) return err;
      continue;
    }
    if (!e.IsRegular() || !ValidRefName(full)) continue;  // lock files, links and other debris
    // References puts HEAD into out before calling this, so HEAD counts towards the limit.
    if (out.size() >= opts_.maxLooseRefs) return base::Error("too many references");
    auto text = ReadFileLimited(*fs_, full, opts_.maxRefFile);
    if (!text.ok()) {
      if (IsNotExist(text.error())) continue;  // deleted while listing
      return text.error();
    }
    auto r = ParseRefFile(full, *text);
    // A file no reference can be read from (a crash leaves an empty one) is passed over, as
    // git does ("ignoring broken ref"): one bad file must not hide every other reference.
    if (!r.ok()) continue;
    out.push_back(std::move(*r));
  }
  return {};
}

base::Result<std::vector<Ref>> Storage::References() {
  std::vector<Ref> out;
  auto head = ReadFileLimited(*fs_, "HEAD", opts_.maxRefFile);
  if (head.ok()) {
    auto r = ParseRefFile("HEAD", *head);
    // A malformed HEAD fails the listing, whereas a malformed file under refs/ is skipped.
    if (!r.ok()) return r.error();
    out.push_back(std::move(*r));
  } else if (!IsNotExist(head.error())) {
    return head.error();
  }
  if (auto err = listLoose("refs", 0, out)) return err;
  auto packed = packedRefs();
  if (!packed.ok()) return packed.error();
  // Loose entries shadow packed ones of the same name. The names are copied because out grows
  // below and may move its elements.
  std::unordered_set<std::string> loose;
  for (const Ref& r : out) loose.insert(r.name);
  for (const Ref& r : **packed) {
    if (!loose.count(r.name)) out.push_back(r);
  }
  return out;
}

}  // namespace orvane::git
