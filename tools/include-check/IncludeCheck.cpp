// A clang plugin that makes the build fail where a source uses a declaration or macro that only its
// build gave it. The builds compile sources in combined batches (unity builds, batches of tests) and
// behind precompiled headers, so a source that forgets an include still compiles there, seeing what
// an earlier source of its batch or the precompiled header included, and then fails wherever it is
// compiled on its own (g++'s plain build). Compiling every source once more alone costs more than
// the builds themselves; this looks at what the combined compile already resolved instead.
//
// For each source of the tree in the translation unit it gathers what the source reaches by its own
// includes, directly or through the headers they include, and checks each name the source uses: some
// declaration of it (the definition, where the use needs a complete type) and each macro it expands
// must be in a file it reaches. A use that fails is an error at the use, naming the file to include.
// Not seen: what a source gets from a using-directive of another source in its batch, and overloads
// or specialisations chosen inside a template of a header.
//
// Built at configure time (cmake/QuillmereBuild.cmake) with the source and build folders compiled in:
// files under the source folder and outside the build folder are the tree's.
#include <clang/AST/ASTConsumer.h>
#include <clang/AST/ASTContext.h>
#include <clang/AST/DeclTemplate.h>
#include <clang/AST/RecursiveASTVisitor.h>
#include <clang/Basic/SourceManager.h>
#include <clang/Frontend/CompilerInstance.h>
#include <clang/Frontend/FrontendPluginRegistry.h>
#include <clang/Lex/HeaderSearch.h>
#include <clang/Lex/MacroArgs.h>
#include <clang/Lex/PPCallbacks.h>
#include <clang/Lex/Preprocessor.h>
#include <llvm/ADT/DenseMap.h>
#include <llvm/ADT/DenseSet.h>
#include <llvm/ADT/SmallVector.h>
#include <llvm/ADT/StringRef.h>
#include <llvm/Support/FileSystem.h>
#include <llvm/Support/Path.h>

#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#ifndef QM_SOURCE_ROOT
#error "QM_SOURCE_ROOT: the source folder, with a trailing slash"
#endif
#ifndef QM_BUILD_ROOT
#error "QM_BUILD_ROOT: the build folders' parent, with a trailing slash"
#endif

using namespace clang;

namespace {

using FileSet = llvm::DenseSet<const FileEntry*>;

// What the preprocessor saw: the include edges of every file it read in this unit, and each macro a
// source of the tree expanded, with the files that defined that name up to then.
struct Record {
    llvm::DenseMap<const FileEntry*, std::vector<const FileEntry*>> includes;
    FileSet read;  // files whose directives the preprocessor went through here (not from the precompiled header)
    struct Expansion {
        SourceLocation at;
        std::string name;
        std::vector<const FileEntry*> definedIn;
    };
    llvm::DenseMap<const FileEntry*, std::vector<Expansion>> expansions;
};

bool isTreeSourceUncached(const FileEntry* file)
{
    llvm::StringRef name = file->tryGetRealPathName();
    if (name.empty())
        name = file->getName();
    if (!name.startswith(QM_SOURCE_ROOT) || name.startswith(QM_BUILD_ROOT))
        return false;
    return name.endswith(".cpp") || name.endswith(".cc") || name.endswith(".cxx");
}

bool isTreeSource(const FileEntry* file)
{
    static llvm::DenseMap<const FileEntry*, bool> known;
    if (!file)
        return false;
    auto [entry, added] = known.try_emplace(file, false);
    if (added)
        entry->second = isTreeSourceUncached(file);
    return entry->second;
}

const FileEntry* fileOf(const SourceManager& sources, SourceLocation location)
{
    if (location.isInvalid())
        return nullptr;
    return sources.getFileEntryForID(sources.getFileID(sources.getExpansionLoc(location)));
}

class Watcher : public PPCallbacks {
public:
    Watcher(Preprocessor& preprocessor, Record& record)
        : m_preprocessor(preprocessor), m_record(record) { }

    void FileChanged(SourceLocation location, FileChangeReason reason, SrcMgr::CharacteristicKind,
                     FileID) override
    {
        if (reason != EnterFile)
            return;
        auto& sources = m_preprocessor.getSourceManager();
        if (const FileEntry* file = sources.getFileEntryForID(sources.getFileID(location)))
            m_record.read.insert(file);
    }

    void InclusionDirective(SourceLocation hash, const Token&, StringRef, bool, CharSourceRange,
                            const FileEntry* file, StringRef, StringRef, const Module*,
                            SrcMgr::CharacteristicKind) override
    {
        auto& sources = m_preprocessor.getSourceManager();
        const FileEntry* includer = sources.getFileEntryForID(sources.getFileID(sources.getExpansionLoc(hash)));
        if (includer && file)
            m_record.includes[includer].push_back(file);
    }

    void MacroExpands(const Token& name, const MacroDefinition& definition, SourceRange range,
                      const MacroArgs*) override
    {
        const MacroInfo* info = definition.getMacroInfo();
        if (!info || info->isBuiltinMacro())
            return;
        auto& sources = m_preprocessor.getSourceManager();
        const FileEntry* user = fileOf(sources, range.getBegin());
        if (!isTreeSource(user))
            return;
        // One expansion of a definition stands for all of a source's: they reach the same files.
        if (!m_expanded.insert(std::make_pair(user, info)).second)
            return;
        Record::Expansion expansion{sources.getExpansionLoc(range.getBegin()),
                                    name.getIdentifierInfo()->getName().str(), {}};
        // Every definition of the name so far counts: a batch may define it again over a header's.
        bool fromFile = false;
        for (const MacroDirective* directive = m_preprocessor.getLocalMacroDirectiveHistory(name.getIdentifierInfo());
             directive; directive = directive->getPrevious()) {
            if (const auto* defined = dyn_cast<DefMacroDirective>(directive)) {
                const FileEntry* file = fileOf(sources, defined->getInfo()->getDefinitionLoc());
                if (!file)
                    return;  // the command line or the compiler defines it
                fromFile = true;
                expansion.definedIn.push_back(file);
            }
        }
        if (!fromFile) {
            const FileEntry* file = fileOf(sources, info->getDefinitionLoc());
            if (!file)
                return;
            expansion.definedIn.push_back(file);
        }
        m_record.expansions[user].push_back(std::move(expansion));
    }

private:
    Preprocessor& m_preprocessor;
    Record& m_record;
    llvm::DenseSet<std::pair<const FileEntry*, const MacroInfo*>> m_expanded;
};

class Checker : public RecursiveASTVisitor<Checker> {
public:
    Checker(CompilerInstance& compiler, Record& record)
        : m_sources(compiler.getSourceManager()),
          m_headers(compiler.getPreprocessor().getHeaderSearchInfo()),
          m_files(compiler.getFileManager()),
          m_diagnostics(compiler.getDiagnostics()),
          m_record(record)
    {
        m_missing = m_diagnostics.getCustomDiagID(
            DiagnosticsEngine::Error,
            "%0 is declared in %1, which this file does not include: the build gave it from another "
            "source or a precompiled header, and the file does not compile on its own; include %1 or a "
            "header that includes it");
        m_missingMacro = m_diagnostics.getCustomDiagID(
            DiagnosticsEngine::Error,
            "macro '%0' is defined in %1, which this file does not include: the build gave it from another "
            "source or a precompiled header, and the file does not compile on its own; include %1 or a "
            "header that includes it");
    }

    void checkMacros()
    {
        for (auto& [user, expansions] : m_record.expansions) {
            for (const Record::Expansion& expansion : expansions) {
                const FileSet& own = reach(user);
                bool found = false;
                for (const FileEntry* file : expansion.definedIn)
                    found = found || own.contains(file) || reachedByFirstInclusion(file, own);
                if (!found)
                    report(user, expansion.definedIn.front(), m_missingMacro, expansion.at, expansion.name);
            }
        }
    }

    bool shouldVisitTemplateInstantiations() const { return false; }
    bool shouldVisitImplicitCode() const { return true; }

    bool TraverseDecl(Decl* decl)
    {
        if (!decl)
            return true;
        // Namespaces and linkage blocks span files; anything else is looked into only in a source of the tree.
        if (isa<TranslationUnitDecl, NamespaceDecl, LinkageSpecDecl>(decl))
            return RecursiveASTVisitor::TraverseDecl(decl);
        if (!isTreeSource(fileOf(m_sources, decl->getLocation())))
            return true;
        return RecursiveASTVisitor::TraverseDecl(decl);
    }

    bool VisitDeclRefExpr(DeclRefExpr* expression)
    {
        require(expression->getFoundDecl(), expression->getLocation());
        return true;
    }

    bool VisitMemberExpr(MemberExpr* expression)
    {
        require(expression->getFoundDecl().getDecl(), expression->getMemberLoc());
        return true;
    }

    bool VisitCXXConstructExpr(CXXConstructExpr* expression)
    {
        require(expression->getConstructor(), expression->getLocation());
        return true;
    }

    bool VisitCallExpr(CallExpr* call)
    {
        if (call->isPRValue() && !call->getType()->isDependentType())
            requireComplete(call->getType(), call->getBeginLoc());
        return true;
    }

    bool VisitCXXNewExpr(CXXNewExpr* expression)
    {
        requireComplete(expression->getAllocatedType(), expression->getBeginLoc());
        return true;
    }

    bool VisitUnaryExprOrTypeTraitExpr(UnaryExprOrTypeTraitExpr* expression)
    {
        if (expression->isArgumentType())
            requireComplete(expression->getArgumentType(), expression->getBeginLoc());
        return true;
    }

    bool VisitVarDecl(VarDecl* variable)
    {
        if (const auto* parameter = dyn_cast<ParmVarDecl>(variable)) {
            // A parameter needs its type complete only where the function is defined.
            const auto* function = dyn_cast_or_null<FunctionDecl>(parameter->getDeclContext());
            if (!function || !function->doesThisDeclarationHaveABody())
                return true;
        }
        if (variable->isThisDeclarationADefinition() != VarDecl::DeclarationOnly && !variable->getType()->isDependentType())
            requireComplete(variable->getType(), variable->getLocation());
        return true;
    }

    bool VisitFieldDecl(FieldDecl* field)
    {
        if (!field->getType()->isDependentType())
            requireComplete(field->getType(), field->getLocation());
        return true;
    }

    bool VisitCXXRecordDecl(CXXRecordDecl* record)
    {
        if (record->hasDefinition() && record->isThisDeclarationADefinition()) {
            for (const CXXBaseSpecifier& base : record->bases())
                if (!base.getType()->isDependentType())
                    requireComplete(base.getType(), base.getBeginLoc());
        }
        return true;
    }

    bool VisitTypeLoc(TypeLoc type)
    {
        SourceLocation at = type.getBeginLoc();
        if (auto tag = type.getAs<TagTypeLoc>())
            require(tag.getDecl(), at);
        else if (auto alias = type.getAs<TypedefTypeLoc>())
            require(alias.getTypedefNameDecl(), at);
        else if (auto specialization = type.getAs<TemplateSpecializationTypeLoc>())
            require(specialization.getTypePtr()->getTemplateName().getAsTemplateDecl(), at);
        else if (auto deduced = type.getAs<DeducedTemplateSpecializationTypeLoc>())
            require(deduced.getTypePtr()->getTemplateName().getAsTemplateDecl(), at);
        else if (auto shadow = type.getAs<UsingTypeLoc>())
            require(shadow.getFoundDecl(), at);
        return true;
    }

private:
    // Where the use is, when it is in a source of the tree.
    const FileEntry* userAt(SourceLocation at)
    {
        const FileEntry* file = fileOf(m_sources, at);
        return isTreeSource(file) ? file : nullptr;
    }

    void require(const NamedDecl* decl, SourceLocation at, bool definition = false)
    {
        if (!decl || at.isInvalid() || isa<NamespaceDecl, TemplateTypeParmDecl, NonTypeTemplateParmDecl,
                                           TemplateTemplateParmDecl, ParmVarDecl>(decl))
            return;
        if (const auto* function = dyn_cast<FunctionDecl>(decl); function && function->getBuiltinID() != 0)
            return;  // the compiler declares it where it is first used
        const FileEntry* user = userAt(at);
        if (!user)
            return;
        auto key = std::make_pair(user, reinterpret_cast<std::uintptr_t>(decl) | (definition ? 1 : 0));
        if (!m_checked.insert(key).second)
            return;
        llvm::SmallVector<const Decl*, 8> declarations;
        if (definition)
            declarations.push_back(decl);
        else
            declarationsOf(decl, declarations);
        const FileSet& own = reach(user);
        const FileEntry* elsewhere = nullptr;
        for (const Decl* declaration : declarations) {
            SourceLocation location = declaration->getLocation();
            const FileEntry* file = fileOf(m_sources, location);
            if (!file)
                return;  // the compiler's own, or made without a place in a file
            if (own.contains(file) || reachedByFirstInclusion(file, own))
                return;
            if (!elsewhere || isDefinition(declaration))
                elsewhere = file;
        }
        if (elsewhere)
            report(user, elsewhere, m_missing, at, decl);
    }

    void requireComplete(QualType type, SourceLocation at)
    {
        if (type.isNull())
            return;
        const Type* plain = type->getBaseElementTypeUnsafe();
        const auto* record = plain ? plain->getAsCXXRecordDecl() : nullptr;
        if (!record)
            return;
        const CXXRecordDecl* definition = record->getDefinition();
        if (!definition)
            return;
        // An instantiated class is defined where its template (or partial specialisation) is.
        if (const auto* pattern = definition->getTemplateInstantiationPattern())
            definition = pattern;
        require(definition, at, true);
    }

    // The declarations that make a name usable: each redeclaration, and for what a template
    // instantiated, the template's. A member is declared in its class's definition.
    static void declarationsOf(const NamedDecl* decl, llvm::SmallVectorImpl<const Decl*>& out)
    {
        auto addAll = [&out](const Decl* d) {
            for (const Decl* each : d->redecls())
                out.push_back(each);
        };
        if (const auto* shadow = dyn_cast<UsingShadowDecl>(decl)) {
            out.push_back(shadow->getIntroducer());
            return;
        }
        if (decl->isImplicit()) {
            // A member the compiler declares (a copy constructor, say) is placed at its class's first
            // declaration, which may be a forward one; it comes with the class's definition.
            if (const auto* record = dyn_cast<CXXRecordDecl>(decl->getDeclContext())) {
                if (const CXXRecordDecl* pattern = record->getTemplateInstantiationPattern())
                    record = pattern;
                if (const CXXRecordDecl* definition = record->getDefinition()) {
                    out.push_back(definition);
                    return;
                }
            }
        }
        if (const auto* function = dyn_cast<FunctionDecl>(decl)) {
            if (const FunctionDecl* pattern = function->getTemplateInstantiationPattern())
                addAll(pattern);
            if (const FunctionTemplateDecl* primary = function->getPrimaryTemplate())
                addAll(primary);
        } else if (const auto* record = dyn_cast<CXXRecordDecl>(decl)) {
            if (const CXXRecordDecl* pattern = record->getTemplateInstantiationPattern())
                addAll(pattern);
            if (const auto* specialization = dyn_cast<ClassTemplateSpecializationDecl>(record))
                addAll(specialization->getSpecializedTemplate());
        } else if (const auto* variable = dyn_cast<VarDecl>(decl)) {
            if (const VarDecl* pattern = variable->getTemplateInstantiationPattern())
                addAll(pattern);
        }
        addAll(decl);
    }

    // The file to name: where the thing is defined rather than declared ahead.
    static bool isDefinition(const Decl* declaration)
    {
        if (const auto* tag = dyn_cast<TagDecl>(declaration))
            return tag->isThisDeclarationADefinition();
        if (const auto* function = dyn_cast<FunctionDecl>(declaration))
            return function->isThisDeclarationADefinition();
        if (const auto* variable = dyn_cast<VarDecl>(declaration))
            return variable->isThisDeclarationADefinition() != VarDecl::DeclarationOnly;
        if (const auto* alias = dyn_cast<TemplateDecl>(declaration))
            return alias->getTemplatedDecl() && isDefinition(alias->getTemplatedDecl());
        return false;
    }

    // A file counts as reached when the header that first brought it into this unit is one the source
    // reaches: that header includes it, by a path the include scan may not follow (a macro's name).
    bool reachedByFirstInclusion(const FileEntry* file, const FileSet& own)
    {
        auto known = m_firstIncluders.find(file);
        if (known == m_firstIncluders.end()) {
            std::vector<const FileEntry*> chain;
            FileID id = m_sources.translateFile(file);
            SourceLocation from = id.isValid() ? m_sources.getIncludeLoc(id) : SourceLocation();
            while (from.isValid()) {
                FileID includer = m_sources.getFileID(m_sources.getExpansionLoc(from));
                if (const FileEntry* entry = m_sources.getFileEntryForID(includer))
                    chain.push_back(entry);
                from = m_sources.getIncludeLoc(includer);
            }
            known = m_firstIncluders.try_emplace(file, std::move(chain)).first;
        }
        for (const FileEntry* includer : known->second) {
            if (isTreeSource(includer))
                return false;  // brought in by a source: only its own includes count
            if (own.contains(includer))
                return true;
        }
        return false;
    }

    // Every file the source includes, directly or through the files it includes.
    const FileSet& reach(const FileEntry* source)
    {
        auto known = m_reach.find(source);
        if (known != m_reach.end())
            return known->second;
        FileSet own;
        std::vector<const FileEntry*> pending{source};
        own.insert(source);
        while (!pending.empty()) {
            const FileEntry* file = pending.back();
            pending.pop_back();
            for (const FileEntry* included : includesOf(file))
                if (own.insert(included).second)
                    pending.push_back(included);
        }
        return m_reach.try_emplace(source, std::move(own)).first->second;
    }

    // A file's includes: as the preprocessor met them here, or, for a file it did not go through
    // (one the precompiled header holds), as written in it, found the way the compiler finds them.
    const std::vector<const FileEntry*>& includesOf(const FileEntry* file)
    {
        if (m_record.read.contains(file)) {
            static const std::vector<const FileEntry*> none;
            auto seen = m_record.includes.find(file);
            return seen == m_record.includes.end() ? none : seen->second;
        }
        auto scanned = m_scanned.find(file);
        if (scanned != m_scanned.end())
            return scanned->second;
        std::vector<const FileEntry*> found;
        if (auto buffer = m_files.getBufferForFile(file, false, false)) {
            llvm::StringRef text = (*buffer)->getBuffer();
            while (!text.empty()) {
                auto [line, rest] = text.split('\n');
                text = rest;
                line = line.ltrim();
                if (!line.consume_front("#"))
                    continue;
                line = line.ltrim();
                bool next = line.consume_front("include_next");
                if (!next && !line.consume_front("include") && !line.consume_front("import"))
                    continue;
                line = line.ltrim();
                if (line.empty() || (line.front() != '<' && line.front() != '"'))
                    continue;  // a macro's name: the first-inclusion rule covers it
                char close = line.front() == '<' ? '>' : '"';
                size_t end = line.find(close, 1);
                if (end == llvm::StringRef::npos)
                    continue;
                lookUp(file, line.substr(1, end - 1), close == '>', next, found);
            }
        }
        return m_scanned.try_emplace(file, std::move(found)).first->second;
    }

    void lookUp(const FileEntry* includer, llvm::StringRef name, bool angled, bool next,
                std::vector<const FileEntry*>& found)
    {
        std::pair<const FileEntry*, const DirectoryEntry*> includers[] = {{includer, includer->getDir()}};
        auto lookUpFrom = [&](const DirectoryLookup* from) {
            const DirectoryLookup* where = nullptr;
            return m_headers.LookupFile(name, SourceLocation(), angled, from, &where, includers, nullptr,
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
        };
        if (!next) {
            if (auto file = lookUpFrom(nullptr))
                found.push_back(&file->getFileEntry());
            return;
        }
        // #include_next: the same name further along the search path; any of them, to be safe.
        for (auto dir = m_headers.search_dir_begin(); dir != m_headers.search_dir_end(); ++dir) {
            if (auto file = lookUpFrom(&*dir); file && &file->getFileEntry() != includer)
                found.push_back(&file->getFileEntry());
        }
    }

    template <typename Name>
    void report(const FileEntry* user, const FileEntry* declaredIn, unsigned id, SourceLocation at, const Name& name)
    {
        // Once for each file missing from a source: the first use says what to include.
        if (!m_reported.insert(std::make_pair(user, declaredIn)).second)
            return;
        m_diagnostics.Report(at, id) << name << headerToInclude(declaredIn, user, nameOf(name));
    }

    static std::string nameOf(const NamedDecl* decl) { return decl->getNameAsString(); }
    static const std::string& nameOf(const std::string& macro) { return macro; }

    // The header as a person includes it: the tree's own by their path in the tree; the standard
    // library's internal ones by the public header their comment names ("@headername{memory}" in
    // bits/unique_ptr.h); Qt's by a class header (the one named after the declaration, else after the
    // file), else with their module's folder (<QtQml/qqmlregistration.h>); any other by its path on
    // the include path.
    std::string headerToInclude(const FileEntry* file, const FileEntry* user, llvm::StringRef name)
    {
        llvm::StringRef path = file->tryGetRealPathName();
        if (path.empty())
            path = file->getName();
        if (path.startswith(QM_SOURCE_ROOT))
            return path.drop_front(llvm::StringRef(QM_SOURCE_ROOT).size()).str();
        if (auto buffer = m_files.getBufferForFile(file, false, false)) {
            llvm::StringRef text = (*buffer)->getBuffer().take_front(4096);
            size_t at = text.find("@headername{");
            if (at != llvm::StringRef::npos) {
                llvm::StringRef names = text.drop_front(at + llvm::StringRef("@headername{").size()).take_until(
                    [](char c) { return c == '}' || c == '\n'; });
                llvm::SmallVector<llvm::StringRef, 4> each;
                names.split(each, ',', -1, false);
                std::string written;
                for (llvm::StringRef header : each)
                    written += (written.empty() ? "<" : " or <") + header.trim().str() + ">";
                if (!written.empty())
                    return written;
            }
        }
        llvm::StringRef folder = llvm::sys::path::parent_path(path);
        llvm::StringRef module = llvm::sys::path::filename(folder);
        if (module.startswith("Qt")) {
            // The class header named after the file: qstring.h's is QString, qglobal.h's QtGlobal.
            llvm::StringRef stem = llvm::sys::path::stem(path);
            std::string qtStem = "qt" + stem.drop_front(1).str();
            std::string classHeader;
            std::error_code error;
            for (llvm::sys::fs::directory_iterator entry(folder, error), end; entry != end && !error;
                 entry.increment(error)) {
                llvm::StringRef candidate = llvm::sys::path::filename(entry->path());
                if (candidate == name)
                    return "<" + candidate.str() + ">";
                if (candidate.equals_insensitive(stem) || candidate.equals_insensitive(qtStem))
                    classHeader = candidate.str();
            }
            return "<" + (classHeader.empty() ? (module + "/" + llvm::sys::path::filename(path)).str() : classHeader) + ">";
        }
        llvm::StringRef userPath = user->tryGetRealPathName();
        return "<" + m_headers.suggestPathToFileForDiagnostics(file, userPath.empty() ? user->getName() : userPath) + ">";
    }

    SourceManager& m_sources;
    HeaderSearch& m_headers;
    FileManager& m_files;
    DiagnosticsEngine& m_diagnostics;
    Record& m_record;
    unsigned m_missing = 0;
    unsigned m_missingMacro = 0;
    llvm::DenseMap<const FileEntry*, FileSet> m_reach;
    llvm::DenseMap<const FileEntry*, std::vector<const FileEntry*>> m_scanned;
    llvm::DenseMap<const FileEntry*, std::vector<const FileEntry*>> m_firstIncluders;
    llvm::DenseSet<std::pair<const FileEntry*, std::uintptr_t>> m_checked;
    llvm::DenseSet<std::pair<const FileEntry*, const FileEntry*>> m_reported;
};

class Consumer : public ASTConsumer {
public:
    Consumer(CompilerInstance& compiler, std::shared_ptr<Record> record)
        : m_compiler(compiler), m_record(std::move(record)) { }

    void HandleTranslationUnit(ASTContext& context) override
    {
        if (m_compiler.getDiagnostics().hasErrorOccurred())
            return;
        Checker checker(m_compiler, *m_record);
        checker.TraverseDecl(context.getTranslationUnitDecl());
        checker.checkMacros();
    }

private:
    CompilerInstance& m_compiler;
    std::shared_ptr<Record> m_record;
};

class Action : public PluginASTAction {
protected:
    std::unique_ptr<ASTConsumer> CreateASTConsumer(CompilerInstance& compiler, llvm::StringRef) override
    {
        auto record = std::make_shared<Record>();
        compiler.getPreprocessor().addPPCallbacks(std::make_unique<Watcher>(compiler.getPreprocessor(), *record));
        return std::make_unique<Consumer>(compiler, record);
    }

    bool ParseArgs(const CompilerInstance&, const std::vector<std::string>&) override { return true; }
    ActionType getActionType() override { return AddAfterMainAction; }
};

}  // namespace

static FrontendPluginRegistry::Add<Action> registration("quillmere-include-check",
                                                        "fails a source that uses what it does not include");
