#include "git/storage.h"

#include <fmt/format.h>

#include <unordered_set>

namespace orvane::git {

namespace {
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
    if (v->size() > left_) return base::Error("compressed data longer than any object may be");
    left_ -= v->size();
    return v;
  }

 private:
  FileInput in_;
  uint64_t left_;
};
}  // namespace

const base::Error& ErrObjectNotFound() {
  static const base::Error e("object not found", base::ErrorKind::NotFound);
  return e;
}

const base::Error& ErrReferenceNotFound() {
  static const base::Error e("reference not found", base::ErrorKind::NotFound);
  return e;
}

Storage::Storage(std::shared_ptr<FS> fs, Options opts) : fs_(std::move(fs)), opts_(opts), cache_(opts.cacheBytes) {}

Storage::~Storage() { Close(); }

void Storage::Close() {
  packs_.clear();
  packsLoaded_ = false;
  packsErr_ = {};
  cache_.Clear();
  graph_.reset();
  graphLoaded_ = false;
}

CommitGraph* Storage::Graph() {
  if (!graphLoaded_) {
    graphLoaded_ = true;
    GraphOptions go;
    go.memoryBudget = opts_.maxGraphMemory;
    auto g = CommitGraph::Open(*fs_, go);
    if (g.ok()) graph_ = std::move(*g);
  }
  return graph_.get();
}

base::Error Storage::loadPacks() {
  packsLoaded_ = true;
  auto list = fs_->ReadDir("objects/pack");
  if (!list.ok()) {
    if (IsNotExist(list.error())) return {};
    return packsErr_ = base::Wrap("listing packs", list.error());
  }
  uint32_t number = 0;
  indexBudget_ = opts_.maxIndexMemory;
  for (const FileInfo& e : *list) {
    if (!e.IsRegular() || e.name.substr(0, 5) != "pack-" || !hasSuffix(e.name, ".idx")) continue;
    if (packs_.size() >= opts_.maxPacks) {
      packsErr_ = base::Error("too many pack files");
      break;
    }
    std::string stem = "objects/pack/" + e.name.substr(0, e.name.size() - 4);
    auto fail = [&](const base::Error& err) { packsErr_ = base::Wrap(stem, err); };
    auto packInfo = fs_->Stat(stem + ".pack");
    if (!packInfo.ok()) {
      if (!IsNotExist(packInfo.error())) fail(packInfo.error());
      continue;
    }
    auto idxFile = fs_->Open(stem + ".idx");
    if (!idxFile.ok()) {
      fail(idxFile.error());
      continue;
    }
    auto idxSrc = std::make_unique<PromotingSource>(std::move(*idxFile), static_cast<uint64_t>(e.size < 0 ? 0 : e.size),
                                                    &indexBudget_);
    auto idx = PackIndex::Parse(std::move(idxSrc), static_cast<uint64_t>(packInfo->size));
    if (!idx.ok()) {
      fail(idx.error());
      continue;
    }
    auto pf = fs_->Open(stem + ".pack");
    if (!pf.ok()) {
      fail(pf.error());
      continue;
    }
    auto pack = std::make_unique<Pack>(std::make_unique<FileSource>(std::move(*pf), packInfo->size),
                                       std::make_unique<PackIndex>(std::move(*idx)), number);
    if (auto err = pack->Check()) {
      fail(err);
      continue;
    }
    packs_.push_back(std::move(pack));
    ++number;
  }
  return {};
}

base::Result<Object> Storage::ReadObject(const Hash& id, size_t limit) {
  ReadBudget budget{opts_.maxObjectBytes, opts_.maxDeltaChain, opts_.maxDeltaWork};
  return readObject(id, limit, budget);
}

base::Result<Object> Storage::readObject(const Hash& id, size_t limit, ReadBudget& budget) {
  if (!packsLoaded_) (void)loadPacks();  // its error stays in packsErr_
  base::Error damaged = packsErr_;
  ExternalBase external = [this](const Hash& h, ReadBudget& b) { return readObject(h, SIZE_MAX, b); };
  for (auto& p : packs_) {
    auto off = p->Index()->Find(id);
    if (!off.ok()) {
      damaged = off.error();
      continue;
    }
    if (!*off) continue;
    auto obj = p->Read(**off, limit, z_, &cache_, budget, external);
    if (obj.ok()) return obj;
    damaged = obj.error();
  }
  auto loose = readLoose(id, limit);
  if (!loose.ok()) return loose.error();
  if (*loose) return std::move(**loose);
  if (damaged) return base::Wrap("object " + id.Hex(), damaged);
  return ErrObjectNotFound();
}

base::Result<std::optional<Object>> Storage::readLoose(const Hash& id, size_t limit) {
  std::string hex = id.Hex();
  std::string path = "objects/" + hex.substr(0, 2) + "/" + hex.substr(2);
  auto f = fs_->Open(path);
  if (!f.ok()) {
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
    packedLoaded_ = true;
    auto text = ReadFileLimited(*fs_, "packed-refs", opts_.maxPackedRefs);
    if (!text.ok()) {
      if (!IsNotExist(text.error())) packedErr_ = text.error();
    } else {
      auto refs = ParsePackedRefs(*text);
      if (!refs.ok()) packedErr_ = refs.error();
      else packed_ = std::move(*refs);
    }
  }
  if (packedErr_) return packedErr_;
  return &packed_;
}

base::Result<Ref> Storage::Reference(const std::string& name) {
  if (!ValidRefName(name)) return base::Error(fmt::format("reference {}: bad name", name));
  auto text = ReadFileLimited(*fs_, name, opts_.maxRefFile);
  if (text.ok()) return ParseRefFile(name, *text);
  if (!IsNotExist(text.error())) {
    // A folder of that name (refs/heads/a when refs/heads/a/b exists) holds no reference.
    auto info = fs_->Lstat(name);
    if (!info.ok() || !info->IsDir()) return text.error();
  }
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
    if (out.size() >= opts_.maxLooseRefs) return base::Error("too many references");
    auto text = ReadFileLimited(*fs_, full, opts_.maxRefFile);
    if (!text.ok()) {
      if (IsNotExist(text.error())) continue;  // deleted while listing
      return text.error();
    }
    auto r = ParseRefFile(full, *text);
    if (!r.ok()) return r.error();
    out.push_back(std::move(*r));
  }
  return {};
}

base::Result<std::vector<Ref>> Storage::References() {
  std::vector<Ref> out;
  auto head = ReadFileLimited(*fs_, "HEAD", opts_.maxRefFile);
  if (head.ok()) {
    auto r = ParseRefFile("HEAD", *head);
    if (!r.ok()) return r.error();
    out.push_back(std::move(*r));
  } else if (!IsNotExist(head.error())) {
    return head.error();
  }
  if (auto err = listLoose("refs", 0, out)) return err;
  auto packed = packedRefs();
  if (!packed.ok()) return packed.error();
  std::unordered_set<std::string> loose;
  for (const Ref& r : out) loose.insert(r.name);
  for (const Ref& r : **packed) {
    if (!loose.count(r.name)) out.push_back(r);
  }
  return out;
}

}  // namespace orvane::git
