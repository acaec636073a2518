<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>hidiap-cli</name>
    <message>
        <source>(no serial)</source>
        <translation>（无序列号）</translation>
    </message>
    <message>
        <source>no hub found</source>
        <translation>未找到设备</translation>
    </message>
    <message>
        <source>no hub matches &quot;%1&quot;; present: %2</source>
        <translation>没有与“%1”匹配的设备；现有设备：%2</translation>
    </message>
    <message>
        <source>&quot;%1&quot; names several hubs, choose one by its port: %2</source>
        <translation>“%1”对应多个设备，请用USB端口选择其中一个：%2</translation>
    </message>
    <message>
        <source>this command takes one hub</source>
        <translation>此命令只能用于一个设备</translation>
    </message>
    <message>
        <source>%1: cannot open %2 (permission denied). Install the udev rule 70-hidiap.rules, which gives the logged-in user access to the hub, then run `udevadm trigger` or plug the hub in again.</source>
        <translation>%1：无法打开 %2（权限不足）。请安装 udev 规则 70-hidiap.rules（它允许已登录的用户访问设备），然后运行 `udevadm trigger` 或重新插入设备。</translation>
    </message>
    <message>
        <source>the built-in firmware image is missing</source>
        <translation>内置固件映像缺失</translation>
    </message>
    <message>
        <source>cannot read the image %1: %2</source>
        <translation>无法读取固件映像 %1：%2</translation>
    </message>
    <message>
        <source>the built-in image</source>
        <translation>内置固件映像</translation>
    </message>
    <message>
        <source>%1 holds no data record; no hub was touched</source>
        <translation>%1 不含数据记录；未操作任何设备</translation>
    </message>
    <message>
        <source>%1, line %2: the line cannot be sent (%3); no hub was touched</source>
        <translation>%1，第 %2 行：该行无法发送（%3）；未操作任何设备</translation>
    </message>
    <message>
        <source>no answer</source>
        <translation>无应答</translation>
    </message>
    <message>
        <source>%1: the hub does not answer</source>
        <translation>%1：设备无应答</translation>
    </message>
    <message>
        <source>boot loader</source>
        <translation>引导程序</translation>
    </message>
    <message>
        <source>update available: %1</source>
        <translation>有可用更新：%1</translation>
    </message>
    <message>
        <source>up to date</source>
        <translation>已是最新</translation>
    </message>
    <message>
        <source>cannot trim the journal: %1</source>
        <translation>无法精简日志：%1</translation>
    </message>
    <message>
        <source>%1 done, %2 failed</source>
        <translation>%1 个完成，%2 个失败</translation>
    </message>
    <message>
        <source>unfinished</source>
        <translation>未结束</translation>
    </message>
    <message>
        <source>%1: the hub gave no running data</source>
        <translation>%1：设备未返回运行数据</translation>
    </message>
    <message>
        <source>%1  voltage %2 mV  current %3 mA  state %4  channel %5  slots %6  extra %7 %8 %9</source>
        <translation>%1  电压 %2 mV  电流 %3 mA  状态 %4  通道 %5  电池槽 %6  附加 %7 %8 %9</translation>
    </message>
    <message>
        <source>--set wants CHANNEL=VALUE, CHANNEL 1 to 8, VALUE 0 to 100: &quot;%1&quot;</source>
        <translation>--set 的格式为 通道=数值，通道 1 至 8，数值 0 至 100：“%1”</translation>
    </message>
    <message>
        <source>%1: the hub did not take channel %2</source>
        <translation>%1：设备未接受通道 %2</translation>
    </message>
    <message>
        <source>%1: the hub did not store the values</source>
        <translation>%1：设备未保存这些数值</translation>
    </message>
    <message>
        <source>%1: the hub gave no LED values</source>
        <translation>%1：设备未返回LED数值</translation>
    </message>
    <message>
        <source>%1  red %2  green %3</source>
        <translation>%1  红 %2  绿 %3</translation>
    </message>
    <message>
        <source>stopping: no new run starts; the runs under way finish (signal again to leave at once)</source>
        <translation>正在停止：不再开始新的升级，进行中的升级将完成（再发一次信号则立即退出）</translation>
    </message>
    <message>
        <source>leaving now; no hub was left in its boot loader</source>
        <translation>立即退出；没有设备停留在引导程序中</translation>
    </message>
    <message>
        <source>leaving now; hubs in their boot loader: %1 (run the update again to finish them)</source>
        <translation>立即退出；停留在引导程序中的设备：%1（再次运行升级即可完成）</translation>
    </message>
    <message>
        <source>--all and --device exclude each other</source>
        <translation>--all 与 --device 不能同时使用</translation>
    </message>
    <message>
        <source>%1 takes one --device</source>
        <translation>%1 只接受一个 --device</translation>
    </message>
    <message>
        <source>built-in firmware %1</source>
        <translation>内置固件 %1</translation>
    </message>
    <message>
        <source>Try &apos;hidiap-cli --help&apos;.
</source>
        <translation>请尝试“hidiap-cli --help”。
</translation>
    </message>
    <message>
        <source>a command is missing</source>
        <translation>缺少命令</translation>
    </message>
    <message>
        <source>unknown command &quot;%1&quot;</source>
        <translation>未知命令“%1”</translation>
    </message>
    <message>
        <source>unexpected argument &quot;%1&quot;</source>
        <translation>多余的参数“%1”</translation>
    </message>
    <message>
        <source>%1 does not take --%2</source>
        <translation>%1 不接受 --%2</translation>
    </message>
    <message>
        <source>no HID backend</source>
        <translation>没有HID后端</translation>
    </message>
    <message>
        <source>cannot write the journal: %1</source>
        <translation>无法写入日志：%1</translation>
    </message>
    <message>
        <source>the hub is gone</source>
        <translation>设备已断开</translation>
    </message>
    <message>
        <source>journal not written, hub left untouched: %1</source>
        <translation>日志未写入，未操作设备：%1</translation>
    </message>
    <message>
        <source>%1: gave the hub back the LED values of the unfinished run of %2</source>
        <translation>%1：已将 %2 未结束的升级所记录的LED数值写回设备</translation>
    </message>
    <message>
        <source>version %1</source>
        <translation>版本 %1</translation>
    </message>
    <message>
        <source>entering</source>
        <translation>进入升级模式</translation>
    </message>
    <message>
        <source>image</source>
        <translation>发送固件</translation>
    </message>
    <message>
        <source>restarting</source>
        <translation>重启中</translation>
    </message>
    <message>
        <source>calibration</source>
        <translation>写回校准</translation>
    </message>
    <message>
        <source>done</source>
        <translation>完成</translation>
    </message>
    <message>
        <source>timeout</source>
        <translation>超时</translation>
    </message>
    <message>
        <source>state-error</source>
        <translation>状态错误</translation>
    </message>
    <message>
        <source>failed</source>
        <translation>失败</translation>
    </message>
    <message>
        <source>image-error</source>
        <translation>固件数据错误</translation>
    </message>
    <message>
        <source>warning: %1</source>
        <translation>警告：%1</translation>
    </message>
    <message numerus="yes">
        <source>%n hubs present, choose with --device or --all: %1</source>
        <translation>
            <numerusform>现有 %n 个设备，请用 --device 或 --all 选择：%1</numerusform>
        </translation>
    </message>
    <message>
        <source>%1: the update failed (%2): %3</source>
        <translation>%1：升级失败（%2）：%3</translation>
    </message>
    <message>
        <source>Usage: hidiap-cli COMMAND [OPTIONS]
Updates and services the four-slot USB charging hub, several hubs at once.

Commands:
  list     [--json]                               the hubs present
  version  [--device SEL]... [--all] [--json]     firmware versions
  update   [--device SEL]... [--all] [--wait] [--image FILE] [--json]
                                                  update the firmware
  history  [--json]                               past runs, newest first
  rundata  [--device SEL] [--json]                running data of a hub
  leds     [--device SEL] [--set CHANNEL=VALUE]... [--store] [--json]
                                                  LED colour calibration

Options:
  --device SEL   a USB port (1-2, 1-3.4), a serial number or a node (/dev/hidraw3)
  --all          every hub present
  --wait         station: update every hub present and every hub plugged in later,
                 until SIGINT or SIGTERM
  --image FILE   send this image instead of the built-in one
  --set C=V      set LED channel C (1-8: red of LED 1-4, green of LED 1-4) to V (0-100)
  --store        store the LED values in the hub
  --json         one JSON object per line on standard output
  -h, --help     this help
  --version      the tool&apos;s version and the built-in firmware&apos;s

Exit codes: 0 all done, 1 a hub failed, 2 no hub matched or the selection is ambiguous,
64 usage, 65 the image cannot be used (no hub touched), 77 a hub cannot be opened
or is in use by another program.
</source>
        <translation>用法：hidiap-cli 命令 [选项]
升级和维护四槽USB充电器，可同时处理多个设备。

命令：
  list     [--json]                               列出现有设备
  version  [--device SEL]... [--all] [--json]     固件版本
  update   [--device SEL]... [--all] [--wait] [--image FILE] [--json]
                                                  升级固件
  history  [--json]                               以往的升级，最新的在前
  rundata  [--device SEL] [--json]                设备的运行数据
  leds     [--device SEL] [--set CHANNEL=VALUE]... [--store] [--json]
                                                  LED颜色校准

选项：
  --device SEL   USB端口（1-2、1-3.4）、序列号或设备节点（/dev/hidraw3）
  --all          所有现有设备
  --wait         工位模式：升级现有的和之后插入的每个设备，
                 直到收到 SIGINT 或 SIGTERM
  --image FILE   发送此固件映像，而不是内置的映像
  --set C=V      将LED通道 C（1-8：LED 1-4 的红色、LED 1-4 的绿色）设为 V（0-100）
  --store        将LED数值保存到设备中
  --json         在标准输出上每行输出一个JSON对象
  -h, --help     显示此帮助
  --version      本工具及内置固件的版本

退出码：0 全部完成，1 有设备失败，2 没有匹配的设备或选择不明确，
64 用法错误，65 固件映像不可用（未操作任何设备），77 无法打开设备
或设备正被其他程序使用。
</translation>
    </message>
    <message>
        <source>%1: the hub at %2 is in use by another program (another hidiap or hidiap-cli); nothing was sent to it.</source>
        <translation>%1：%2 处的设备正被其他程序使用（另一个 hidiap 或 hidiap-cli），未向其发送任何数据。</translation>
    </message>
</context>
</TS>
