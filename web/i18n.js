// The console page's language tables: every static text in Chinese and English, the small tables for
// values that come from the console or the remote server, and the rules that keep the page's language
// in step with the console's settings file. Loaded before the page script; puts `TavoroI18n` on window.
(function (root) {
  'use strict';

  const PREF_KEY = 'tv_desktop_lang';
  const RESOLVED_KEY = 'tv_desktop_resolved_lang';
  const TOKEN_KEY = 'cv_local_token';
  // A local change wins over the console's replies for this long.
  const LOCAL_CHANGE_GRACE_MS = 800;

  // [Chinese, English] per key, in the order of the page's regions.
  const STATIC_DICT = {
    // Common
    'common.loading': ['加载中...', 'Loading...'],
    'common.refresh': ['刷新', 'Refresh'],
    'common.close': ['关闭', 'Close'],
    'common.cancel': ['取消', 'Cancel'],
    'common.confirm': ['确认', 'Confirm'],
    'common.save': ['保存', 'Save'],
    'common.default': ['默认', 'Default'],
    'common.delete': ['删除', 'Delete'],
    'common.expandAll': ['展开全部', 'Expand All'],
    'common.collapseAll': ['收起全部', 'Collapse All'],
    'common.clear': ['清空', 'Clear'],
    'common.to': ['至', 'to'],
    // Consent view
    'consent.aria': ['会话同步确认', 'Session sync consent'],
    'consent.heading': ['是否加入云端协作？', 'Join Cloud Sync?'],
    'consent.sub': ['选择是否将此项目会话归档到 Tavoro，便于后续只读分享与团队接力', 'Choose whether to archive this project session to Tavoro for sharing and team relay'],
    'consent.moreInitial': ['还有 0 个', '+0 more'],
    'consent.labelSession': ['当前会话', 'Session'],
    'consent.initialEventBadge': ['第 1 条提示词', 'Prompt #1'],
    'consent.labelProject': ['项目目录', 'Project'],
    'consent.allowProject': ['允许此项目后续会话自动同步', 'Auto-sync future sessions in this project'],
    'consent.btnAllow': ['同步会话', 'Sync'],
    'consent.btnSkip': ['本次跳过', 'Skip'],
    'consent.btnDenyProject': ['忽略项目', 'Ignore'],
    'consent.btnDenySession': ['忽略会话', 'Ignore'],
    'consent.btnLater': ['稍后', 'Later'],
    'consent.empty': ['当前没有待确认的会话。', 'No pending sessions to confirm.'],
    'consent.openMain': ['打开控制中心', 'Open Control Center'],
    // Sidebar and navigation
    'nav.aria': ['主导航', 'Main navigation'],
    'nav.relay': ['接力', 'Relay'],
    'nav.relay.title': ['接力 (⌘1)', 'Relay (⌘1)'],
    'nav.sessions': ['会话', 'Sessions'],
    'nav.sessions.title': ['会话 (⌘2)', 'Sessions (⌘2)'],
    'nav.overview': ['概览', 'Overview'],
    'nav.overview.title': ['概览 (⌘3)', 'Overview (⌘3)'],
    'nav.queueBadgeTitle': ['待发送队列', 'Pending queue'],
    'nav.assistant': ['AI 助手', 'Assistant'],
    'nav.assistant.title': ['AI 助手 (⌘4)', 'Assistant (⌘4)'],
    'nav.account.aria': ['团队账号', 'Team account'],
    'nav.account.login': ['点击登录', 'Sign In'],
    'nav.account.loginTitle': ['点击登录团队账号', 'Sign in to team account'],
    'nav.settings': ['设置', 'Settings'],
    'nav.settings.title': ['设置 (⌘5)', 'Settings (⌘5)'],
    'nav.updateNew': ['新', 'New'],
    // Event-stream banner
    'sse.disconnected': ['与本地后台实时连接已断开，正在尝试自动重连...', 'Live connection to the local service was lost. Reconnecting...'],
    'sse.reconnect': ['立即重连', 'Reconnect Now'],
    // Sign-in button
    'auth.browserLoginBtn': ['通过浏览器一键授权', 'Sign In via Browser'],
    // Relay tab
    'relay.tabsAria': ['接力分类', 'Relay boxes'],
    'relay.tab.received': ['他人发起', 'Inbox'],
    'relay.tab.sent': ['我发起的', 'Sent'],
    'relay.tab.links': ['只读外链', 'Share Links'],
    'relay.searchPlaceholder': ['搜索标题、项目或同事', 'Search title, project or colleague'],
    'relay.searchAria': ['搜索接力', 'Search relays'],
    'relay.stageFilterAria': ['按阶段筛选', 'Filter by stage'],
    'relay.stage.all': ['全部阶段', 'All Stages'],
    'relay.newBtn': ['+ 发起接力', '+ New Relay'],
    'relay.statusTabsAria': ['接力状态', 'Relay status'],
    'relay.status.pending': ['待接力', 'Pending'],
    'relay.status.acknowledged': ['已接力', 'Accepted'],
    'relay.status.handed_off': ['已移交', 'Handed Off'],
    'relay.status.ignored': ['已忽略', 'Ignored'],
    'relay.offlineBanner': ['登录团队账号后即可接收和发起团队接力。', 'Sign in to your team account to receive and start team relays.'],
    // Stages
    'stage.general': ['通用协作', 'General'],
    'stage.product': ['产品规划', 'Product'],
    'stage.design': ['设计出图', 'Design'],
    'stage.dev': ['开发实现', 'Development'],
    'stage.qa': ['测试验收', 'QA'],
    'stage.ops': ['发布运维', 'Operations'],
    'stage.short.general': ['通用', 'General'],
    'stage.short.product': ['产品', 'Product'],
    'stage.short.design': ['设计', 'Design'],
    'stage.short.dev': ['开发', 'Dev'],
    'stage.short.qa': ['测试', 'QA'],
    'stage.short.ops': ['运维', 'Ops'],
    'stage.opt.general': ['通用协作 (general)', 'General (general)'],
    'stage.opt.product': ['产品规划 (product)', 'Product (product)'],
    'stage.opt.design': ['设计出图 (design)', 'Design (design)'],
    'stage.opt.dev': ['开发实现 (dev)', 'Development (dev)'],
    'stage.opt.qa': ['测试验收 (qa)', 'QA (qa)'],
    'stage.opt.ops': ['发布运维 (ops)', 'Operations (ops)'],
    // Overview tab
    'overview.pausedDefault': ['已暂停实时同步', 'Real-time sync paused'],
    'overview.resumeNow': ['立即恢复', 'Resume'],
    'overview.setup.badge': ['待完成', 'Action Needed'],
    'overview.setup.title': ['尚未完成团队账号登录', 'Team account not signed in'],
    'overview.setup.desc': ['登录后将自动扫描连接本机已安装的 AI 工具，并默认开启本地脱敏自动同步。', 'Sign in to auto-detect local AI coding tools and enable redacted auto-sync.'],
    'overview.setup.btn': ['立即登录授权', 'Sign In Now'],
    'overview.pending.title': ['待确认会话', 'Pending Sessions'],
    'overview.pending.desc': ['这些会话正在等待您确认是否同步到云端。', 'These sessions are waiting for your decision before any upload.'],
    'overview.analytics.title': ['消耗看板', 'Usage Board'],
    'overview.analytics.subtitleDefault': ['近 7 天 · 个人消耗统计与多端占比分析', 'Last 7 days · Personal usage & multi-agent breakdown'],
    'overview.analytics.scopeAria': ['统计范围', 'Scope'],
    'overview.analytics.scopeMine': ['我的消耗', 'My Usage'],
    'overview.analytics.scopeTeam': ['团队全局', 'Team'],
    'overview.analytics.presetsAria': ['统计周期', 'Period'],
    'overview.preset.1d': ['今天', 'Today'],
    'overview.preset.7d': ['近7天', '7 Days'],
    'overview.preset.30d': ['近30天', '30 Days'],
    'overview.analytics.offline': ['登录团队账号后可查看云端消耗统计。', 'Sign in to your team account to view cloud usage.'],
    'overview.kpi.tokens': ['Token 总量', 'Total Tokens'],
    'overview.kpi.tokensWait': ['等待数据...', 'Waiting for data...'],
    'overview.kpi.cost': ['预估费用', 'Est. Cost'],
    'overview.kpi.costSub': ['按模型官方单价实时估算', 'Estimated at official model rates'],
    'overview.kpi.projects': ['活跃项目', 'Active Projects'],
    'overview.kpi.local': ['本地近 7 天会话', 'Local Sessions (7d)'],
    'overview.kpi.localScanning': ['正在扫描本地目录...', 'Scanning local directories...'],
    'overview.chart.trend': ['每日趋势', 'Daily Trend'],
    'overview.chart.metricAria': ['趋势指标', 'Trend metric'],
    'overview.chart.metricTokens': ['Token 用量', 'Tokens'],
    'overview.chart.metricEvents': ['交互轮次', 'Turns'],
    'overview.chart.metricCost': ['预估费用', 'Est. Cost'],
    'overview.chart.agent': ['AI 工具占比', 'AI Tool Share'],
    'overview.chart.model': ['模型占比', 'Model Share'],
    // Sessions tab
    'sessions.preset.1d': ['今天', 'Today'],
    'sessions.preset.3d': ['近3天', '3d'],
    'sessions.preset.7d': ['近7天', '7d'],
    'sessions.preset.14d': ['近14天', '14d'],
    'sessions.preset.30d': ['近30天', '30d'],
    'sessions.preset.90d': ['近90天', '90d'],
    'sessions.startDateAria': ['开始日期', 'Start date'],
    'sessions.endDateAria': ['结束日期', 'End date'],
    'sessions.scopeAria': ['会话范围', 'Session scope'],
    'sessions.scopeMine': ['我的会话', 'My Sessions'],
    'sessions.scopeTeam': ['团队全部', 'All Team'],
    'sessions.agentFilterAria': ['按 AI 工具筛选', 'Filter by AI tool'],
    'sessions.allAgents': ['全部 AI 工具', 'All AI Tools'],
    'sessions.projectFilterAria': ['按项目筛选', 'Filter by project'],
    'sessions.allProjects': ['全部项目', 'All Projects'],
    'sessions.statusFilterAria': ['按同步状态筛选', 'Filter by sync status'],
    'sessions.statusAll': ['全部状态', 'All Statuses'],
    'sessions.statusSynced': ['已同步', 'Synced'],
    'sessions.statusPartial': ['有更新', 'Updated'],
    'sessions.statusUnsynced': ['未同步', 'Unsynced'],
    'sessions.searchPlaceholder': ['搜索标题、提示词或项目', 'Search title, prompt or project'],
    'sessions.selectAll': ['全选', 'Select All'],
    'sessions.selectPending': ['仅选待同步', 'Select Pending'],
    'sessions.summaryDefault': ['共 0 个会话', '0 sessions'],
    'sessions.selectedDefault': ['已选 0 个会话', '0 sessions selected'],
    'sessions.batchSyncDefault': ['同步到云端', 'Sync to Cloud'],
    'sessions.batchDeleteDefault': ['删除云端', 'Delete Cloud'],
    // Assistant tab
    'asst.tab.chat': ['对话工作台', 'Chat Workbench'],
    'asst.tab.reports': ['定时日/周报', 'Scheduled Reports'],
    'asst.scopeLoading': ['数据范围加载中...', 'Loading scope...'],
    'asst.mcpUnchecked': ['MCP 未检测', 'MCP Unchecked'],
    'asst.mcpSyncBtn': ['检测 / 同步 MCP', 'Check / Sync MCP'],
    'asst.localEngine': ['本地引擎', 'Local Engine'],
    'asst.engineLoginBtn': ['终端登录', 'Terminal Sign-In'],
    'asst.engineLoginTitle': ['打开本地终端登录所选引擎', 'Open a terminal to sign in to the selected engine'],
    'asst.permissionLabel': ['权限', 'Permission'],
    'asst.permAria': ['执行权限', 'Run permission'],
    'asst.permReadOnly': ['只读 + MCP', 'Read-only + MCP'],
    'asst.permFull': ['允许执行/编辑', 'Allow Edit/Run'],
    'asst.mcpBuiltin': ['内置 Tavoro MCP', 'Built-in Tavoro MCP'],
    'asst.goLoginBtn': ['去登录', 'Sign In'],
    'asst.chatHistory': ['历史对话', 'Chat History'],
    'asst.newChatBtn': ['+ 新对话', '+ New Chat'],
    'asst.newChatTitle': ['开始一个新对话', 'Start a new chat'],
    'asst.saveTplBtn': ['+ 存为常用提示词', '+ Save as Template'],
    'asst.emptyHeroTitle': ['有什么可以帮您？', 'How can I help?'],
    'asst.emptyHeroDesc': ['AI 助手调用本机 AI CLI 与内置 Tavoro MCP，可查询团队会话、接力与工作进展。', 'The assistant uses your local AI CLI with built-in Tavoro MCP to query team sessions, relays and progress.'],
    'asst.chatInputPlaceholder': ['输入问题，Enter 发送，Shift+Enter 换行', 'Ask a question. Enter to send, Shift+Enter for a new line'],
    'asst.sendBtn': ['发送', 'Send'],
    'asst.abortBtn': ['停止', 'Stop'],
    'asst.reportScopeLoading': ['报告范围加载中...', 'Loading report scope...'],
    'asst.daily.title': ['每日工作日报', 'Daily Report'],
    'asst.daily.desc': ['每天定时汇总当日 AI 协作会话，生成工作日报。', 'Summarise the day\'s AI sessions into a daily report on a schedule.'],
    'asst.daily.switchAria': ['启用定时日报', 'Enable daily report'],
    'asst.report.timeLabel': ['生成时间', 'Time'],
    'asst.report.engineLabel': ['生成引擎', 'Engine'],
    'asst.daily.workdays': ['仅工作日（周一至周五）自动生成', 'Weekdays only (Mon-Fri)'],
    'asst.daily.promptHeadHtml': ['日报提示词 <code>{{date}}</code> <code>{{employee_name}}</code> <code>{{scope_label}}</code>', 'Daily prompt <code>{{date}}</code> <code>{{employee_name}}</code> <code>{{scope_label}}</code>'],
    'asst.report.resetBtn': ['恢复默认', 'Reset Default'],
    'asst.report.notRunYet': ['尚未生成', 'Not run yet'],
    'asst.daily.runBtn': ['立即生成日报', 'Generate Daily Now'],
    'asst.weekly.title': ['每周工作周报', 'Weekly Report'],
    'asst.weekly.desc': ['每周定时汇总本周 AI 协作会话，生成工作周报。', 'Summarise the week\'s AI sessions into a weekly report on a schedule.'],
    'asst.weekly.switchAria': ['启用定时周报', 'Enable weekly report'],
    'asst.weekly.weekdayLabel': ['生成日', 'Day'],
    'asst.weekday.1': ['周一', 'Monday'],
    'asst.weekday.2': ['周二', 'Tuesday'],
    'asst.weekday.3': ['周三', 'Wednesday'],
    'asst.weekday.4': ['周四', 'Thursday'],
    'asst.weekday.5': ['周五', 'Friday'],
    'asst.weekday.6': ['周六', 'Saturday'],
    'asst.weekday.0': ['周日', 'Sunday'],
    'asst.weekly.promptHeadHtml': ['周报提示词 <code>{{week_range}}</code> <code>{{employee_name}}</code> <code>{{scope_label}}</code>', 'Weekly prompt <code>{{week_range}}</code> <code>{{employee_name}}</code> <code>{{scope_label}}</code>'],
    'asst.weekly.runBtn': ['立即生成周报', 'Generate Weekly Now'],
    'asst.reports.readOnlyNoteHtml': ['报告以只读方式运行并通过 MCP 查询数据，保存在 <code>~/.corvane/reports/</code>。', 'Reports run read-only with MCP queries and are saved under <code>~/.corvane/reports/</code>.'],
    'asst.saveScheduleBtn': ['保存定时配置', 'Save Schedule'],
    'asst.history.title': ['历史报告', 'Report History'],
    'asst.history.desc': ['查看、复制或导出已生成的日报与周报。', 'Read, copy or export generated reports.'],
    'asst.history.all': ['全部', 'All'],
    'asst.history.daily': ['日报', 'Daily'],
    'asst.history.weekly': ['周报', 'Weekly'],
    'asst.history.copyMd': ['复制 Markdown', 'Copy Markdown'],
    'asst.history.exportMd': ['导出 .md', 'Export .md'],
    'asst.history.emptyPreview': ['选择左侧报告查看内容', 'Select a report to preview'],
    // Settings tab
    'settings.account.title': ['账号与连接设置', 'Account & Server'],
    'settings.conn.checking': ['检测中...', 'Checking...'],
    'settings.server.label': ['远端服务地址', 'Server URL'],
    'settings.server.resetTitle': ['恢复为内置默认服务地址', 'Reset to the built-in server URL'],
    'settings.server.aria': ['远端服务地址', 'Remote server URL'],
    'settings.account.org': ['企业', 'Organization'],
    'settings.account.identity': ['身份', 'Identity'],
    'settings.account.tools': ['已连接工具', 'Connected Tools'],
    'settings.account.loginPending': ['浏览器授权页面已打开，请在网页完成登录，完成后将自动刷新状态。', 'Browser sign-in page opened. Complete authorization there; the status refreshes automatically.'],
    'settings.account.openWebConsole': ['打开团队控制台 ↗', 'Open Web Console ↗'],
    'settings.account.logout': ['退出登录', 'Sign Out'],
    'settings.policy.title': ['默认同步策略', 'Default Sync Policy'],
    'settings.policy.modeAskBadge': ['询问模式', 'Ask Mode'],
    'settings.policy.switchAria': ['上传模式', 'Upload mode'],
    'settings.policy.ask': ['每次询问', 'Ask Every Time'],
    'settings.policy.auto': ['自动同步', 'Auto Sync'],
    'settings.policy.manual': ['仅手动', 'Manual Only'],
    'settings.policy.hintAsk': ['未配置规则的项目将弹出确认卡片，避免隐私会话误上传。', 'Projects without a rule show a confirmation popup to prevent accidental uploads.'],
    'settings.policy.defaultAllowAsk': ['弹窗询问时默认勾选「允许当前项目自动同步」', 'Pre-check "Auto-sync future sessions" in consent popups'],
    'settings.policy.pause1h': ['暂停 1 小时', 'Pause 1h'],
    'settings.policy.resume': ['恢复同步', 'Resume Sync'],
    'settings.queue.title': ['本地离线队列', 'Local Offline Queue'],
    'settings.queue.desc': ['网络或服务端不可用时，已脱敏的事件暂存在本机，恢复后自动上传。', 'Redacted events wait on this machine while the server is unreachable and upload once it is back.'],
    'settings.queue.flush': ['立即上传', 'Upload Now'],
    'settings.queue.clear': ['清空队列', 'Clear Queue'],
    'settings.hooks.title': ['AI 工具连接', 'AI Tool Connections'],
    'settings.hooks.desc': ['连接后，本机 AI 工具的每轮交互将按同步策略脱敏上报。', 'Connected tools report each turn, redacted, according to the sync policy.'],
    'settings.hooks.scanBtn': ['全盘扫描检测', 'Scan Machine'],
    'settings.hooks.connectAllBtn': ['一键全部连接', 'Connect All'],
    'settings.privacy.title': ['隐私规则与脱敏', 'Privacy Rules & Redaction'],
    'settings.privacy.desc': ['按项目目录设置同步规则，并维护自定义敏感词。', 'Set sync rules per project folder and keep custom redaction terms.'],
    'settings.privacy.rulesCountInit': ['0 条规则', '0 rules'],
    'settings.privacy.termsCountInit': ['0 条敏感词', '0 terms'],
    'settings.privacy.rulesTitle': ['项目目录规则', 'Project Folder Rules'],
    'settings.privacy.rulesDesc': ['为指定目录设置允许自动同步、每次询问或一律忽略。', 'Allow auto-sync, ask every time or always ignore a folder.'],
    'settings.privacy.rulePathPlaceholder': ['项目目录路径，例如 /Users/me/work/app', 'Project folder path, e.g. /Users/me/work/app'],
    'settings.privacy.browseBtn': ['浏览...', 'Browse...'],
    'settings.privacy.ruleNamePlaceholder': ['显示名称（可选）', 'Display name (optional)'],
    'settings.privacy.optAllow': ['允许自动同步', 'Allow Auto-Sync'],
    'settings.privacy.optAsk': ['每次询问', 'Ask Every Time'],
    'settings.privacy.optDeny': ['一律忽略', 'Always Ignore'],
    'settings.privacy.addRuleBtn': ['添加规则', 'Add Rule'],
    'settings.privacy.redactTitle': ['自定义脱敏词库', 'Custom Redaction Terms'],
    'settings.privacy.redactDescHtml': ['每行一个敏感词，上传前替换为掩码；以 <code>re:</code> 开头的行按正则表达式匹配。', 'One term per line, masked before upload; lines beginning with <code>re:</code> are regular expressions.'],
    'settings.privacy.saveTermsBtn': ['保存脱敏词库', 'Save Terms'],
    'settings.privacy.termsLabelHtml': ['敏感词（每行一个，<code>re:</code> 开头为正则）', 'Terms (one per line, <code>re:</code> for a regex)'],
    'settings.privacy.termsPlaceholder': ['例如：\n内部项目代号\nre:ACME-[0-9]+', 'e.g.\ninternal codename\nre:ACME-[0-9]+'],
    'settings.privacy.testLabel': ['脱敏效果测试', 'Live Redaction Test'],
    'settings.privacy.testInputPlaceholder': ['粘贴一段示例文本，查看脱敏后的结果', 'Paste sample text to see it redacted'],
    'settings.privacy.testBtn': ['测试脱敏效果', 'Test Redaction'],
    'settings.privacy.testHint': ['测试使用输入框中尚未保存的词库。', 'The test uses the terms in the box, saved or not.'],
    'settings.privacy.testWait': ['等待测试...', 'Ready to test...'],
    // Settings, language and general rows
    'settings.lang.title': ['界面语言', 'Display Language'],
    'settings.lang.desc': ['选择控制台与托盘显示的语言。', 'Language of the console and the tray.'],
    'settings.lang.aria': ['界面语言', 'Display language'],
    'settings.lang.auto': ['跟随系统', 'Follow System'],
    'settings.lang.zh': ['简体中文', '简体中文'],
    'settings.lang.en': ['English', 'English'],
    'settings.autostart.title': ['开机自启动', 'Launch at Login'],
    'settings.autostart.platformPrefix': ['登录', 'Start Tavoro in the background when you log in to '],
    'settings.autostart.descSuffix': [' 时在后台自动启动 Tavoro。', '.'],
    'settings.autostart.aria': ['开机自启动', 'Launch at login'],
    'settings.notifications.title': ['系统桌面通知', 'Desktop Notifications'],
    'settings.notifications.desc': ['有待确认会话、接力或报告完成时发送系统通知。', 'Notify on pending sessions, relays and finished reports.'],
    'settings.notifications.aria': ['系统桌面通知', 'Desktop notifications'],
    'settings.version.title': ['版本号', 'Version'],
    'settings.version.unchecked': ['未检查', 'Not Checked'],
    'settings.version.checkHint': ['点击「检查更新」获取服务端最新发布版本', 'Click "Check Updates" to get the latest release from the server'],
    'settings.version.platformLabel': ['平台：', 'Platform: '],
    'settings.version.checkBtn': ['检查更新', 'Check Updates'],
    'settings.version.applyBtn': ['立即更新并重启', 'Update & Restart'],
    'settings.version.downloadBtn': ['浏览器下载', 'Download in Browser'],
    'settings.version.releaseNotes': ['更新日志 ↗', 'Changelog ↗'],
    'settings.version.preparing': ['准备中...', 'Preparing...'],
    'settings.quit.title': ['退出客户端', 'Quit Client'],
    'settings.quit.desc': ['停止本地后台服务与托盘，AI 工具的会话将暂不记录。', 'Stops the local service and the tray; agent sessions are not recorded meanwhile.'],
    'settings.quit.btn': ['退出客户端', 'Quit Client'],
    // Drawer
    'drawer.kickerDefault': ['会话详情', 'Session Detail'],
    'drawer.closeAria': ['关闭详情', 'Close details'],
    // Share wizard
    'share.titleDefault': ['发起接力', 'New Relay'],
    'share.stepperAria': ['接力步骤', 'Relay steps'],
    'share.step1': ['方式与说明', 'Mode & Notes'],
    'share.step2': ['识别与上传产物', 'Artifacts'],
    'share.step3': ['选择目标人员', 'Recipients'],
    'share.picker.label': ['选择要接力的会话', 'Sessions to relay'],
    'share.picker.placeholder': ['搜索项目或会话标题', 'Search projects or session titles'],
    'share.upstreamSelectLabel': ['上游会话', 'Upstream session'],
    'share.modeLabel': ['接力方式', 'Relay mode'],
    'share.modeAria': ['接力方式', 'Relay mode'],
    'share.modeRelayTitle': ['团队 MCP 接力', 'Team MCP Relay'],
    'share.modeRelayBadge': ['3 步', '3 steps'],
    'share.modeRelayDesc': ['同事在本地 AI 工具中通过 MCP 读取完整上下文继续工作。', 'Colleagues continue with the full context through MCP in their own AI tool.'],
    'share.modeLinkTitle': ['免登录只读外链', 'Read-Only Share Link'],
    'share.modeLinkBadge': ['2 步', '2 steps'],
    'share.modeLinkDesc': ['生成一个无需登录即可查看的只读链接。', 'Create a read-only link that opens without signing in.'],
    'share.expiryLabel': ['有效期', 'Expires'],
    'share.expiry.24': ['24 小时', '24 hours'],
    'share.expiry.168': ['7 天', '7 days'],
    'share.expiry.720': ['30 天', '30 days'],
    'share.expiry.0': ['永久有效', 'Never expires'],
    'share.stageLabel': ['当前阶段', 'Current Stage'],
    'share.stageAria': ['接力阶段', 'Relay stage'],
    'share.titleFieldLabel': ['接力标题', 'Relay title'],
    'share.titleFieldPlaceholder': ['一句话说明本轮工作', 'One line about this round of work'],
    'share.noteFieldLabel': ['交接说明', 'Handoff note'],
    'share.resetTemplateBtn': ['重置为阶段模板', 'Reset to Template'],
    'share.noteFieldPlaceholder': ['已完成什么、待接力什么、需要重点关注什么', 'What is done, what is next, what to watch out for'],
    'share.existingLinksLabel': ['已有有效外链', 'Active share links'],
    'share.analyze.title': ['本地 Agent 智能识别本轮产物', 'Detect Deliverables with Local Agent'],
    'share.analyze.desc': ['由本机 AI 工具阅读会话，推荐随接力移交的文件。', 'A local AI tool reads the session and recommends files to hand over.'],
    'share.analyze.engineAria': ['识别引擎', 'Detection engine'],
    'share.analyze.btn': ['开始识别', 'Detect'],
    'share.analyze.loginBtn': ['终端登录', 'Terminal Sign-In'],
    'share.analyze.loginTitle': ['打开本地终端登录所选引擎', 'Open a terminal to sign in to the selected engine'],
    'share.analyze.progressDefault': ['正在识别...', 'Detecting...'],
    'share.analyze.abortBtn': ['停止识别', 'Stop'],
    'share.localArtifacts.title': ['本地候选产物（可勾选、修改备注或补充）', 'Local Artifact Candidates (check, edit notes, or add files)'],
    'share.localArtifacts.selectAll': ['全选可用', 'Select All'],
    'share.localArtifacts.rescan': ['重新扫描', 'Rescan'],
    'share.localArtifacts.scanning': ['正在扫描本地产物...', 'Scanning local deliverables...'],
    'share.dropzoneAria': ['拖拽或选择文件上传', 'Drop or choose files to upload'],
    'share.dropzoneHtml': ['或拖拽其他本地文件到此处，或 <span class="link-like">点击选择文件</span>（支持多文件，单个 ≤ 50MB）', 'Or drop other local files here, or <span class="link-like">choose files</span> (several allowed, each ≤ 50MB)'],
    'share.recipients.noneSelected': ['尚未选择接收人', 'No recipients selected'],
    'share.recipients.filterPlaceholder': ['搜索同事姓名、账号或部门', 'Search colleagues by name, account or department'],
    'share.recipients.loadingOrg': ['加载组织架构与同事列表中...', 'Loading organization directory...'],
    'share.wizard.prev': ['← 上一步', '← Back'],
    'share.wizard.next': ['下一步 →', 'Next →'],
    'share.wizard.submitRelay': ['发起团队接力', 'Send Team Relay'],
    // Delete dialog
    'deleteModal.title': ['确认删除云端会话', 'Confirm Cloud Session Deletion'],
    'deleteModal.warning': ['删除后将移除该会话在服务端的全部事件，撤销其接力与分享链接，并在本地标记不再上报。此操作不可恢复。', 'This removes the session\'s events on the server, revokes its relays and share links, and marks it locally so it is not reported again. This cannot be undone.'],
    'deleteModal.confirm': ['确认永久删除', 'Delete Permanently'],
    // Onboarding dialog
    'ob.title': ['欢迎使用 Tavoro', 'Welcome to Tavoro'],
    'ob.subtitle': ['一步完成团队账号登录 · 自动连接本机 AI 工具并开启本地脱敏自动同步', 'One-step team sign-in · Auto-connect local AI tools with redacted auto-sync'],
    'ob.closeAria': ['关闭', 'Close'],
    'ob.serverLabel': ['服务端：', 'Server:'],
    'ob.step1BadgePending': ['待授权', 'Pending'],
    'ob.editBtn': ['修改', 'Edit'],
    'ob.saveAndTestBtn': ['保存并测试', 'Save & Test'],
    'ob.collapseBtn': ['收起', 'Hide'],
    'ob.browserLoginBtn': ['打开浏览器一键授权登录', 'Sign In via Browser'],
    'ob.loginPendingHint': ['浏览器授权页面已打开，请在网页完成登录；授权后将自动跳回并关闭本窗口，若未自动跳转可将网页授权码粘贴下方：', 'Browser sign-in page opened. Complete authorization there; this window closes automatically, or paste the one-time code below:'],
    'ob.toggleExchangeBtn': ['已有网页授权码？手动输入', 'Have a web authorization code? Enter manually'],
    'ob.exchangePlaceholder': ['粘贴网页授权码，例如 TV-XXXX-XXXX', 'Paste authorization code, e.g. TV-XXXX-XXXX'],
    'ob.exchangeAria': ['网页授权码', 'Web authorization code'],
    'ob.exchangeConfirmBtn': ['确认授权', 'Verify Code'],
    'ob.quietNote': ['默认启用本地敏感词脱敏、自动同步与后台托盘驻留，随时可在「设置」调整或忽略单个项目。', 'Local redaction, auto-sync, and tray mode are enabled by default. Adjust or ignore projects anytime in Settings.'],
    // Engine install dialog
    'engInstall.title': ['需要安装本地 AI 工具', 'Local AI Tool Required'],
    'engInstall.subtitle': ['AI 助手直接调用您本机安装的 AI CLI 工具与内置 Tavoro MCP 协作。', 'The AI Assistant uses your local AI CLI tools together with built-in Tavoro MCP.'],
    'engInstall.tabsAria': ['本地引擎', 'Local engines'],
    'engInstall.cmdLabel': ['安装命令', 'Install command'],
    'engInstall.copyCmdBtn': ['复制命令', 'Copy Command'],
    'engInstall.stepsLabel': ['安装步骤', 'Steps'],
    'engInstall.docLink': ['官方安装文档 ↗', 'Official install guide ↗'],
    'engInstall.switchLabel': ['或改用本机已安装工具', 'Or use an installed tool'],
    'engInstall.cancelBtn': ['暂不安装', 'Not Now'],
    'engInstall.loginBtn': ['打开终端登录', 'Open Terminal Sign-In'],
    'engInstall.recheckBtn': ['重新检测本地引擎', 'Recheck Local Engines'],
    // Engine sign-in dialog
    'engLogin.title': ['需要登录本地 AI 工具', 'Sign In to Local AI Tool'],
    'engLogin.subtitle': ['本地 AI CLI 尚未登录或凭证已过期。', 'The local AI CLI is not signed in or its credentials expired.'],
    'engLogin.heroTitle': ['在终端完成登录', 'Sign in from a terminal'],
    'engLogin.heroDesc': ['点击下方按钮直接打开本地终端运行登录命令，完成账号授权即可正常对话与生成报告。', 'Click below to open your terminal and run the login command.'],
    'engLogin.openTerminalBtn': ['打开终端登录', 'Open Terminal'],
    'engLogin.cmdLabel': ['登录命令', 'Login command'],
    'engLogin.copyCmdBtn': ['复制登录命令', 'Copy Login Command'],
    'engLogin.stepsLabel': ['登录步骤', 'Steps'],
    'engLogin.switchLabel': ['或改用其他已登录工具', 'Or use another signed-in tool'],
    'engLogin.cancelBtn': ['稍后再说', 'Later'],
    'engLogin.retryBtn': ['已完成登录，立即重试', 'Signed In, Retry Now'],
    // Template dialog
    'tplSave.title': ['存为常用提示词', 'Save Prompt Template'],
    'tplSave.desc': ['保存后可在对话工作台一键使用。', 'Saved templates are one click away in the chat workbench.'],
    'tplSave.nameLabel': ['模板名称', 'Name'],
    'tplSave.namePlaceholder': ['例如：本周进展汇总', 'e.g. Weekly progress summary'],
    'tplSave.descLabel': ['描述（可选）', 'Description (optional)'],
    'tplSave.descPlaceholder': ['一句话说明用途', 'What it is for'],
    'tplSave.promptLabel': ['提示词内容', 'Prompt'],
    'tplSave.promptPlaceholder': ['输入提示词内容', 'Enter the prompt'],
    'tplSave.saveBtn': ['保存模板', 'Save Template'],
    // Confirmation dialog
    'confirmModal.title': ['确认操作', 'Confirm Action'],
  };

  const MODE_HINTS = {
    ask: ['未配置规则的项目将弹出确认卡片，避免隐私会话误上传。', 'Projects without a rule show a confirmation popup to prevent accidental uploads.'],
    auto: ['除明确设为“忽略”的项目外，捕获的会话将自动脱敏并加入上传队列。', 'Captured sessions (except ignored projects) are automatically redacted and queued for sync.'],
    manual: ['已关闭实时连接自动/弹窗上报，仅通过“本地历史扫描同步”手动上传。', 'Real-time auto and prompt sync are off. Sessions upload only when synced manually.'],
  };
  const MODE_LABELS = { ask: ['询问模式', 'Ask Mode'], auto: ['自动模式', 'Auto Mode'], manual: ['仅手动', 'Manual Only'] };
  const STAGE_DICT = {
    general: ['通用协作', 'General'],
    product: ['产品规划', 'Product'],
    design: ['设计出图', 'Design'],
    dev: ['开发实现', 'Development'],
    qa: ['测试验收', 'QA'],
    ops: ['发布运维', 'Operations'],
    planning: ['需求规划', 'Planning'],
    implementing: ['功能实现', 'Implementing'],
    reviewing: ['代码评审', 'Reviewing'],
  };
  const ZH_TO_STAGE_KEY = {
    '通用协作': 'general', '通用': 'general', '产品规划': 'product', '产品': 'product', '设计出图': 'design',
    '设计': 'design', '开发实现': 'dev', '开发': 'dev', '研发': 'dev', '测试验收': 'qa', '测试': 'qa',
    '发布运维': 'ops', '运维': 'ops', '需求规划': 'planning', '功能实现': 'implementing', '代码评审': 'reviewing',
  };
  const DECISIONS = { allow: ['允许自动同步', 'Allow Auto-Sync'], deny: ['一律忽略', 'Always Ignore'] };
  const SCOPE_LABELS_EN = {
    '未登录': 'Signed Out', '个人可见': 'Personal Only', '个人数据': 'Personal Only', '仅个人': 'Personal Only',
    '个人': 'Personal', '部门可见': 'Department Scope', '本部门': 'Department Scope', '全团队可见': 'Entire Team',
    '团队可见': 'Team Scope', '全企业可见': 'Entire Organization', '全企业': 'Entire Organization',
  };
  const PROJECT_NAMES_EN = {
    '临时会话': 'Temp Session', '临时会话（未绑定目录）': 'Temp Session (Unbound)', '未命名项目': 'Untitled Project',
    '未分配部门': 'Unassigned',
  };
  const WORK_SUMMARY_PAIRS = [
    ['Submitted prompt', '提交提示词'],
    ['Completed agent turn', '完成一轮交互'],
    ['Session ended', '会话结束'],
  ];

  const state = {
    pref: 'auto',
    lang: 'zh-CN',
    mutationSeq: 0,
    savesInFlight: 0,
    lastLocalChangeAt: 0,
    listeners: new Set(),
    notifying: false,
  };

  function normalize(value) {
    const v = String(value == null ? '' : value).trim().toLowerCase().replace(/_/g, '-');
    if (v === '' || v === 'auto' || v === 'system') return '';
    if (v === 'zh' || v.startsWith('zh-')) return 'zh-CN';
    if (v === 'en' || v.startsWith('en-')) return 'en';
    return '';
  }

  function detectBrowser() {
    const nav = root.navigator || {};
    let list = Array.isArray(nav.languages) ? nav.languages.slice() : [];
    if (list.length === 0 && nav.language) list = [nav.language];
    const first = list.map((x) => String(x || '').trim()).find((x) => x !== '');
    if (!first) return 'zh-CN';
    const v = first.toLowerCase();
    if (v === 'zh' || v.startsWith('zh-') || v.startsWith('zh_')) return 'zh-CN';
    return 'en';
  }

  function storageGet(key) {
    try {
      return root.localStorage ? root.localStorage.getItem(key) : null;
    } catch (_) {
      return null;
    }
  }

  function storageSet(pref, lang) {
    try {
      if (!root.localStorage) return;
      root.localStorage.setItem(PREF_KEY, pref);
      root.localStorage.setItem(RESOLVED_KEY, lang);
    } catch (_) {
      // Storage may be off (private window); the page keeps working without it.
    }
  }

  function queryParam(name) {
    try {
      return new URLSearchParams((root.location && root.location.search) || '').get(name);
    } catch (_) {
      return null;
    }
  }

  function initialState() {
    const fromQuery = normalize(queryParam('lang'));
    if (fromQuery) {
      state.pref = fromQuery;
      state.lang = fromQuery;
      storageSet(fromQuery, fromQuery);
      return;
    }
    const stored = storageGet(PREF_KEY);
    if (stored != null && String(stored).trim().toLowerCase() === 'auto') {
      state.pref = 'auto';
      state.lang = normalize(storageGet(RESOLVED_KEY)) || detectBrowser();
      return;
    }
    const storedLang = normalize(stored);
    if (storedLang) {
      state.pref = storedLang;
      state.lang = storedLang;
      return;
    }
    state.pref = 'auto';
    state.lang = detectBrowser();
  }

  function isEn() {
    return state.lang === 'en';
  }

  function pick(pair) {
    return isEn() ? pair[1] : pair[0];
  }

  function fill(text, values) {
    if (values == null) return text;
    if (Array.isArray(values)) {
      return text.replace(/\{(\d+)\}/g, (whole, index) => {
        const v = values[Number(index)];
        return v == null || v === '' ? whole : String(v);
      });
    }
    if (typeof values === 'object') {
      return text.replace(/\{([A-Za-z0-9_]+)\}/g, (whole, name) => {
        if (!Object.prototype.hasOwnProperty.call(values, name)) return whole;
        const v = values[name];
        return v == null ? '' : String(v);
      });
    }
    return text;
  }

  function tr(zh, en) {
    return isEn() ? en : zh;
  }

  function tf(zh, en, values) {
    return fill(tr(zh, en), values);
  }

  // A count text: English takes its singular form when `values.n` is 1; Chinese has one form.
  function tfCount(zh, enOne, enMany, values) {
    const one = values && Number(values.n) === 1;
    return tf(zh, one ? enOne : enMany, values);
  }

  function t(key, values) {
    const pair = STATIC_DICT[key];
    if (!pair) return key;
    const primary = isEn() ? pair[1] : pair[0];
    const other = isEn() ? pair[0] : pair[1];
    const text = primary != null && primary !== '' ? primary : other != null && other !== '' ? other : key;
    return values === undefined ? text : fill(text, values);
  }

  function isConsentMode() {
    const doc = root.document;
    if (doc && doc.body && doc.body.classList && doc.body.classList.contains('mode-consent')) return true;
    const view = queryParam('view');
    const mode = queryParam('mode');
    return view === 'consent' || mode === 'consent';
  }

  function applyDomI18n(rootEl) {
    const doc = root.document;
    if (!doc) return;
    if (doc.documentElement) doc.documentElement.lang = state.lang;
    doc.title = isConsentMode()
      ? tr('Tavoro · 会话同步确认', 'Tavoro · Session Sync Consent')
      : tr('Tavoro 桌面端 · 无感同步与智能协作', 'Tavoro Desktop · Auto Sync & Smart Workspace');
    const scope = rootEl || doc;
    const each = (attr, apply) => {
      scope.querySelectorAll('[' + attr + ']').forEach((el) => {
        const key = el.getAttribute(attr);
        if (Object.prototype.hasOwnProperty.call(STATIC_DICT, key)) apply(el, t(key));
      });
    };
    each('data-i18n', (el, text) => { el.textContent = text; });
    // Static texts of this table only: never outside text.
    each('data-i18n-html', (el, text) => { el.innerHTML = text; });
    each('data-i18n-placeholder', (el, text) => el.setAttribute('placeholder', text));
    each('data-i18n-title', (el, text) => el.setAttribute('title', text));
    each('data-i18n-aria-label', (el, text) => el.setAttribute('aria-label', text));
    const select = doc.getElementById && doc.getElementById('set-language-select');
    if (select) select.value = getPref();
  }

  function getPref() {
    const stored = storageGet(PREF_KEY);
    if (stored != null) {
      if (String(stored).trim().toLowerCase() === 'auto') return 'auto';
      const lang = normalize(stored);
      if (lang) return lang;
    }
    return state.pref;
  }

  function notify() {
    if (state.notifying) return;
    state.notifying = true;
    try {
      for (const listener of Array.from(state.listeners)) {
        try {
          listener(state.lang, state.pref);
        } catch (_) {
          // One broken view must not keep the others in the old language.
        }
      }
    } finally {
      state.notifying = false;
    }
  }

  function onChange(listener) {
    state.listeners.add(listener);
    return () => state.listeners.delete(listener);
  }

  function hold(pref, lang) {
    const changed = pref !== state.pref || lang !== state.lang;
    state.pref = pref;
    state.lang = lang;
    storageSet(pref, lang);
    return changed;
  }

  function now() {
    return Date.now();
  }

  function syncFromBackend(payload, options) {
    const opts = options || {};
    if (!payload || typeof payload !== 'object') return state.lang;
    if (!opts.fromRemoteSave) {
      if (state.savesInFlight > 0) return state.lang;
      if (opts.mutationSeq !== undefined && opts.mutationSeq !== null && opts.mutationSeq !== state.mutationSeq) return state.lang;
      if (!opts.force && now() - state.lastLocalChangeAt < LOCAL_CHANGE_GRACE_MS) return state.lang;
    }
    const hasLanguage = Object.prototype.hasOwnProperty.call(payload, 'language');
    const hasResolved = Object.prototype.hasOwnProperty.call(payload, 'resolved_language');
    if (!hasLanguage && !hasResolved) return state.lang;
    const pref = hasLanguage ? normalize(payload.language) || 'auto' : state.pref;
    const lang = normalize(payload.resolved_language) || (pref !== 'auto' ? pref : '') || detectBrowser();
    const changed = hold(pref, lang);
    const doc = root.document;
    const docLang = doc && doc.documentElement ? doc.documentElement.lang : state.lang;
    if (changed || docLang !== state.lang) applyDomI18n();
    if (changed) notify();
    return state.lang;
  }

  function tokenForSave() {
    const fromQuery = String(queryParam('token') || '').trim();
    if (fromQuery) return fromQuery;
    try {
      return (root.sessionStorage && root.sessionStorage.getItem(TOKEN_KEY)) || '';
    } catch (_) {
      return '';
    }
  }

  async function setLanguage(value, options) {
    const opts = options || {};
    const raw = String(value == null ? '' : value).trim();
    const pref = raw === '' || raw.toLowerCase() === 'auto' ? 'auto' : normalize(raw) || 'auto';
    const lang = pref === 'auto' ? detectBrowser() : pref;
    state.mutationSeq += 1;
    const seq = state.mutationSeq;
    state.lastLocalChangeAt = now();
    const changed = hold(pref, lang);
    applyDomI18n();
    if (changed) notify();
    const fetcher = root.fetch;
    if (opts.persistRemote === false || typeof fetcher !== 'function') {
      return { ok: true, language: pref === 'auto' ? '' : pref, resolved_language: lang };
    }
    state.savesInFlight += 1;
    try {
      const headers = { 'Content-Type': 'application/json' };
      const token = tokenForSave();
      if (token) headers['X-Local-Token'] = token;
      let res;
      try {
        res = await fetcher.call(root, '/api/local/language', {
          method: 'POST',
          headers,
          body: JSON.stringify({ language: pref }),
          credentials: 'same-origin',
        });
      } catch (err) {
        return { ok: false, error: (err && err.message) || 'network_error', language: pref, resolved_language: lang };
      }
      let data = {};
      try {
        const text = await res.text();
        data = text ? JSON.parse(text) : {};
      } catch (_) {
        data = {};
      }
      if (!data || typeof data !== 'object') data = {};
      if (res.status < 200 || res.status > 299) {
        return { ok: false, status: res.status, error: data.error || 'HTTP ' + res.status, language: pref, resolved_language: lang };
      }
      if (seq === state.mutationSeq && ('language' in data || 'resolved_language' in data)) {
        syncFromBackend(data, { fromRemoteSave: true });
      }
      return data;
    } finally {
      state.savesInFlight = Math.max(0, state.savesInFlight - 1);
    }
  }

  function translateModeHint(mode) {
    const pair = MODE_HINTS[String(mode || '').trim()];
    return pair ? pick(pair) : '';
  }

  function translateModeLabel(mode) {
    const pair = MODE_LABELS[String(mode || '').trim()];
    return pair ? pick(pair) : String(mode == null ? '' : mode);
  }

  function stageKeyOf(stage) {
    const raw = String(stage == null ? '' : stage).trim();
    if (ZH_TO_STAGE_KEY[raw]) return ZH_TO_STAGE_KEY[raw];
    return raw.toLowerCase();
  }

  function translateStageLabel(stage, label) {
    const pair = STAGE_DICT[stageKeyOf(stage)] || STAGE_DICT[stageKeyOf(label)];
    if (pair) return pick(pair);
    const l = String(label == null ? '' : label).trim();
    if (l) return l;
    const s = String(stage == null ? '' : stage).trim();
    if (s) return s;
    return tr('协作', 'Collaboration');
  }

  function translateDecision(decision) {
    const pair = DECISIONS[String(decision || '').trim()];
    return pick(pair || ['每次询问', 'Ask Every Time']);
  }

  function translateScopeLabel(label) {
    const l = String(label == null ? '' : label).trim();
    if (!l) return tr('未登录', 'Signed Out');
    if (!isEn()) return l;
    return SCOPE_LABELS_EN[l] || l;
  }

  function translateProjectName(name) {
    const n = String(name == null ? '' : name).trim();
    if (!n) return '';
    if (n === '未分组') return tr('未分配部门', 'Unassigned');
    const en = PROJECT_NAMES_EN[n];
    return en ? tr(n, en) : n;
  }

  function translateWorkSummary(text) {
    const s = String(text == null ? '' : text).trim();
    if (!s) return '';
    for (const [en, zh] of WORK_SUMMARY_PAIRS) {
      if (s === en || s === zh) return tr(zh, en);
    }
    if (s.startsWith('Used tools: ')) return isEn() ? s : '调用工具: ' + s.slice('Used tools: '.length);
    for (const prefix of ['调用工具: ', '调用工具：']) {
      if (s.startsWith(prefix)) return isEn() ? 'Used tools: ' + s.slice(prefix.length) : s;
    }
    return s;
  }

  function translateArtifactSource(item) {
    const source = String((item && item.source) || '').trim();
    const label = String((item && item.source_label) || '').trim();
    if (!isEn()) return label || (source === 'session_artifact' ? '会话产物' : '变更文件');
    if (!label || label === '会话产物') return source === 'session_artifact' ? 'Session Artifact' : 'Modified File';
    if (label === '变更文件') return 'Modified File';
    return label;
  }

  initialState();

  root.TavoroI18n = {
    STATIC_DICT,
    STAGE_DICT,
    ZH_TO_STAGE_KEY,
    getLang: () => state.lang,
    getLocale: () => (state.lang === 'en' ? 'en-US' : 'zh-CN'),
    getPref,
    getMutationSeq: () => state.mutationSeq,
    tr,
    tf,
    tfCount,
    t,
    onChange,
    applyDomI18n,
    isConsentMode,
    syncFromBackend,
    setLanguage,
    normalize,
    detectBrowser,
    translateModeHint,
    translateModeLabel,
    translateStageLabel,
    translateDecision,
    translateScopeLabel,
    translateProjectName,
    translateWorkSummary,
    translateArtifactSource,
  };
})(typeof window !== 'undefined' ? window : globalThis);
