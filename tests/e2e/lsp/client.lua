-- Neovim's own client on catadb lsp, for catadb_nvim_test.py, after the
-- README's configuration (the init file) has attached it: opens the file
-- LSP_FILE, reads the diagnostics, mends the date on line 3, reads them
-- again, asks hover and definition on LSP_LINE:LSP_CHAR, and writes what it
-- got as JSON to LSP_OUT.
local env = vim.env
local out = {}
local wait = 60000 -- a guard against a hang, not a measure of speed

vim.cmd("edit " .. vim.fn.fnameescape(env.LSP_FILE))
local buf = vim.api.nvim_get_current_buf()
local id
out.attached = vim.wait(wait, function()
  for cid, c in pairs(vim.lsp.buf_get_clients(buf)) do
    if c.name == "catadb" then id = cid end
  end
  return id ~= nil
end, 20)

local function diags()
  local got = {}
  for _, d in ipairs(vim.diagnostic.get(buf)) do
    local code = d.code
    if code == nil and d.user_data and d.user_data.lsp then code = d.user_data.lsp.code end
    table.insert(got, { line = d.lnum, character = d.col, code = code, message = d.message, severity = d.severity })
  end
  table.sort(got, function(a, b) return a.line < b.line or (a.line == b.line and a.character < b.character) end)
  return got
end

out.opened = vim.wait(wait, function() return #vim.diagnostic.get(buf) > 0 end, 20)
out.first = diags()
vim.api.nvim_buf_set_lines(buf, 2, 3, false, { "DATE: 3/5/86;" })
out.mended = vim.wait(wait, function() return #vim.diagnostic.get(buf) ~= #out.first end, 20)
out.edited = diags()

local params = {
  textDocument = { uri = vim.uri_from_bufnr(buf) },
  position = { line = tonumber(env.LSP_LINE), character = tonumber(env.LSP_CHAR) },
}
local r = vim.lsp.buf_request_sync(buf, "textDocument/hover", params, wait)
if r and r[id] and r[id].result then out.hover = r[id].result.contents.value end
r = vim.lsp.buf_request_sync(buf, "textDocument/definition", params, wait)
if r and r[id] then out.definition = r[id].result end

vim.lsp.stop_client(id)
out.stopped = vim.wait(wait, function() return vim.lsp.client_is_stopped(id) end, 20)
local f = io.open(env.LSP_OUT, "w")
f:write(vim.fn.json_encode(out))
f:close()
vim.cmd("qall!")
