/*
 * Turns each input line into exactly one JSON-RPC answer, or into a log line on stderr. A request
 * is checked for size, then queued on its lane, with its bytes counted in the backlog. On the
 * queue it is looked up, its params are checked against the schema, and its handler is called.
 * Exceptions and unknown names become error answers. After the answer, on the database lane only,
 * the after_answer hooks run.
 */
#include "kernel/kernel.hpp"

#include <atomic>
#include <cstdio>
#include <exception>

#include "kernel/request_line.hpp"

namespace vorn_core {

namespace {

// The error that stands in for an escaped exception; it carries no detail.
CoreError exception_error(const char* what)
{
    return CoreError { "internal", what, nullptr };
}

} // namespace

// For example, id 7 with a value {"n":1} gives {"jsonrpc":"2.0","id":7,"result":{"n":1}}. A
// failure gives an "error" member instead.
json make_answer(const json& id, const CoreResult<json>& result)
{
    json answer = { { "jsonrpc", "2.0" }, { "id", id } };
    if (result) {
        answer["result"] = *result;
        return answer;
    }
    answer["error"] = result.error().to_json();
    return answer;
}

void Kernel::answer(const AnswerId& id, const CoreResult<json>& result)
{
    write_answer(id, make_answer(id.value, result));
}

// The raw id is spliced in just after the opening brace of the dumped text. For example,
// {"jsonrpc":"2.0","error":{…}} becomes {"id":1e400,"jsonrpc":"2.0",…}. The comma is added only
// when members follow.
void Kernel::write_answer(const AnswerId& id, json answer)
{
    if (id.raw.empty()) {
        m_output.write_line(answer);
        return;
    }
    // The raw id is a JSON number token (checked when it was read), so it stands in the line as written.
    answer.erase("id");
    std::string line = vorn::dump_json(answer);
    line.insert(1, "\"id\":" + id.raw + (answer.empty() ? "" : ","));
    m_output.write_text(line);
}

void Kernel::handle_line(const std::string& line)
{
    RequestLine request = read_request_line(line);
    handle_read_line(request, line.size());
}

// Only a head that names a method gets an error answer; any other overlong line is only logged.
void Kernel::handle_overlong_line(const std::string& head)
{
    RequestLine request = read_overlong_request_line(head);
    if (request.kind == RequestLineKind::Refused) {
        handle_read_line(request, head.size());
        return;
    }
    std::fprintf(stderr, "vorn-core: 忽略一行超过 %zu MB 的输入\n", k_max_request_line >> 20);
}

// Lines without a method are never answered. An object that has an "id" is first offered to the
// secret channel, which may take it as a reply.
void Kernel::handle_read_line(RequestLine& request, std::size_t line_size)
{
    switch (request.kind) {
    case RequestLineKind::Blank:
        return;
    case RequestLineKind::Refused:
        answer({ std::move(request.id), std::move(request.raw_id) }, tl::unexpected(std::move(request.error)));
        return;
    case RequestLineKind::Request:
        handle_request({ std::move(request.id), std::move(request.raw_id) }, std::move(request.method),
            std::move(request.params), line_size);
        return;
    case RequestLineKind::Other:
        break;
    }
    const json& message = request.message;
    if (!message.is_object()) {
        std::fprintf(stderr, "vorn-core: 忽略不是 JSON 对象的一行（%zu 字节）\n", line_size);
        return;
    }
    if (message.contains("id") && m_secrets.deliver(message))
        return;
    std::fprintf(stderr, "vorn-core: 忽略没有方法名的一行\n");
}

// The lane is chosen when the request is queued. A look-up method falls back to the database queue
// when the context has no look-up queue. The backlog is added to before posting and removed from
// after the run, so the reader resumes only as work finishes.
void Kernel::handle_request(AnswerId id, std::string method, json params, std::size_t line_size)
{
    const Method* found = m_registry.find(method);
    bool lookup = found && found->lane == Lane::Lookup && m_context.lookup_queue;
    DbQueue& queue = lookup ? *m_context.lookup_queue : m_context.queue;
    m_backlog.add(line_size);
    queue.post([this, id = std::move(id), method = std::move(method), params = std::move(params), line_size]() mutable {
        run_on_queue(id, std::move(method), std::move(params));
        m_backlog.remove(line_size);
    });
}

void Kernel::run_on_queue(const AnswerId& id, std::string name, json params)
{
    // The method is looked up again here, so an unknown name is still answered on the queue, in
    // order after earlier requests.
    const Method* method = m_registry.find(name);
    if (!method) {
        answer(id, not_found("没有这个方法：" + echoed_text(name)));
        return;
    }
    auto checked = method->schema.check(params);
    if (!checked) {
        answer(id, tl::unexpected(checked.error()));
        return;
    }
    // Hooks after the answer belong to the database queue; the look-up thread leaves them alone.
    bool lookup = method->lane == Lane::Lookup;
    // Hooks are cleared before the handler runs, so only hooks registered by this request run
    // after its answer.
    if (!lookup)
        m_context.after_answer.clear();
    try {
        if (method->deferred) {
            auto answered = std::make_shared<std::atomic<bool>>(false);
            // The shared flag lets only the first Reply call write an answer, even if the handler
            // replies twice or from two threads.
            method->deferred(m_context, *checked, [this, id, answered](CoreResult<json> result) {
                if (!answered->exchange(true))
                    answer(id, result);
            });
        } else {
            answer(id, method->handler(m_context, *checked));
        }
    } catch (const std::exception& error) {
        CoreError failure = exception_error(error.what());
        failure.detail = nullptr;
        json answer_object = make_answer(id.value, tl::unexpected(failure));
        // The exception text is also put under error.data.stack, next to the generic internal
        // error.
        answer_object["error"]["data"]["stack"] = error.what();
        write_answer(id, std::move(answer_object));
    } catch (...) {
        json answer_object = make_answer(id.value, tl::unexpected(exception_error("未知错误")));
        answer_object["error"]["data"]["stack"] = "";
        write_answer(id, std::move(answer_object));
    }
    if (lookup)
        return;
    // The hooks are moved out and the member is cleared before they run, so a hook that adds hooks
    // leaves them for the next request.
    auto hooks = std::move(m_context.after_answer);
    m_context.after_answer.clear();
    for (auto& hook : hooks)
        hook();
}

} // namespace vorn_core
